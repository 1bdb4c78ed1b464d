# Links with lld when it is there: a test program that takes GNU ld 2.8 s of CPU takes lld 0.5 s,
# and every test and bench program links the whole static libraries.
# QUINTREL_LINKER=default keeps the compiler's own linker.
set(QUINTREL_LINKER "lld" CACHE STRING "Linker passed to the compiler as -fuse-ld (default: the compiler's own)")
if(QUINTREL_LINKER AND NOT QUINTREL_LINKER STREQUAL "default")
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=${QUINTREL_LINKER} QUINTREL_HAS_LINKER_${QUINTREL_LINKER})
  if(QUINTREL_HAS_LINKER_${QUINTREL_LINKER})
    add_link_options(-fuse-ld=${QUINTREL_LINKER})
  endif()
endif()
