# ccache keyed on paths relative to the source root, so another clone of the
# repository hits the same cache entries.
find_program(QUINTREL_CCACHE ccache)
if(QUINTREL_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_CXX_COMPILER_LAUNCHER
      ${CMAKE_COMMAND} -E env
      CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
      CCACHE_NOHASHDIR=1
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      CCACHE_COMPILERCHECK=content
      ${QUINTREL_CCACHE})
  add_compile_options(-fpch-preprocess)
endif()
