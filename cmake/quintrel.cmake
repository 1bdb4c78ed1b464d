# Shared helpers for the library folders.

# Headers every translation unit of the project may precompile.
set(QUINTREL_PCH_HEADERS
  <algorithm> <array> <chrono> <cmath> <cstdint> <functional> <map> <memory>
  <optional> <string> <string_view> <unordered_map> <utility> <variant> <vector>
  <QtCore/QByteArray> <QtCore/QDateTime> <QtCore/QDir> <QtCore/QFile>
  <QtCore/QFileInfo> <QtCore/QHash> <QtCore/QList> <QtCore/QObject>
  <QtCore/QPointer> <QtCore/QString> <QtCore/QStringList> <QtCore/QTimeZone>
  <QtCore/QRegularExpression> <QtCore/QTimer>
  <QCoro/QCoroTask> <nlohmann/json.hpp>)

# Test translation units add the test framework and the test paths, which every test may use.
set(QUINTREL_TEST_PCH_HEADERS ${QUINTREL_PCH_HEADERS}
  <gtest/gtest.h> <gmock/gmock.h> <quintrel_core/tests/support/test_paths.h>)

# Test code compiles at its own optimisation level: in a test batch g++ spends two thirds of its
# time optimising coroutine frames and matchers, and -O1 takes about 40 % less CPU (-Og a sixth
# less again, CI; -O0 doubles the tests' run time, as its copies of header templates replace the
# libraries' at link). The libraries under test keep the build type's level; the test support
# library follows the test level, as the test executables reuse its precompiled header.
set(QUINTREL_TEST_OPTIMIZATION "-O1" CACHE STRING "Optimisation flag of test sources (empty: the build type's)")
function(quintrel_test_optimization target)
  if(QUINTREL_TEST_OPTIMIZATION)
    target_compile_options(${target} PRIVATE ${QUINTREL_TEST_OPTIMIZATION})
    # Below -O2 g++ 12 takes a std::optional of a Qt container copied into a test's table for
    # maybe uninitialized (a false alarm of its flow analysis at that level); the libraries
    # keep the warning.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT QUINTREL_TEST_OPTIMIZATION MATCHES "-O[23s]")
      target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
    endif()
  endif()
endfunction()

# Unity builds: each target compiles its sources in batches, so the headers and templates a
# batch shares are parsed, instantiated and optimised once. QUINTREL_UNITY=OFF compiles file by
# file. Two batches of 16 core sources take a fifth more CPU than the same 32 in one, which needs
# about 2.3 GB of memory at -O2; CI, which compiles every batch once, builds with 32 (.ci/run), so
# names must be unique across 32 neighbouring files. The compile pool below keeps a wide -j
# within memory.
option(QUINTREL_UNITY "Compile the sources of each target in batches" ON)
set(QUINTREL_UNITY_BATCH_SIZE 16 CACHE STRING "Sources per unity batch")
function(quintrel_unity target)
  if(QUINTREL_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QUINTREL_UNITY_BATCH_SIZE})
    # A batch includes its sources, so g++ takes every coroutine in them for one defined in a
    # header and reports each lambda or unnamed-namespace local kept in the frame it generates.
    # A frame never leaves its translation unit; file by file the warning stays on.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

# At most one compile per 2.5 GB of memory, whatever -j asks for, so a wide build does not
# run the machine out of memory on the largest batches.
cmake_host_system_information(RESULT quintrel_memory_mb QUERY TOTAL_PHYSICAL_MEMORY)
math(EXPR quintrel_compile_slots "${quintrel_memory_mb} / 2560")
if(quintrel_compile_slots LESS 1)
  set(quintrel_compile_slots 1)
endif()
set_property(GLOBAL APPEND PROPERTY JOB_POOLS quintrel_compile=${quintrel_compile_slots})
set(CMAKE_JOB_POOL_COMPILE quintrel_compile)

# Batches hide an include that one file forgets when another file of its batch has it. This
# target compiles a few folders file by file, so such a slip fails somewhere on every build.
set(QUINTREL_INCLUDE_CHECK_FOLDERS quintrel_core/features/tracks quintrel_l10n/l10n
  CACHE STRING "Folders compiled without batches by quintrel_include_check")
function(quintrel_add_include_check)
  quintrel_collect_sources(sources ${PROJECT_SOURCE_DIR} ${QUINTREL_INCLUDE_CHECK_FOLDERS})
  add_library(quintrel_include_check OBJECT EXCLUDE_FROM_ALL ${sources})
  target_link_libraries(quintrel_include_check PRIVATE quintrel_l10n)
  add_dependencies(quintrel_include_check quintrel_l10n_messages)
  target_precompile_headers(quintrel_include_check REUSE_FROM quintrel_core)
  set_target_properties(quintrel_include_check PROPERTIES UNITY_BUILD OFF)
  # Only the includes are checked here, so g++ stops after parsing (no cache: it has no output to
  # keep); -O1 still reuses the core's precompiled header.
  set_target_properties(quintrel_include_check PROPERTIES
    CXX_COMPILER_LAUNCHER "bash;${PROJECT_SOURCE_DIR}/cmake/syntax_only_compile.sh")
  target_compile_options(quintrel_include_check PRIVATE -O1)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(quintrel_include_check PRIVATE -Wno-maybe-uninitialized)
  endif()
endfunction()

# Sources of a library folder: every .cpp below the given sub-folders, tests excluded.
function(quintrel_collect_sources out root)
  set(found)
  foreach(sub ${ARGN})
    file(GLOB_RECURSE part CONFIGURE_DEPENDS ${root}/${sub}/*.cpp)
    list(APPEND found ${part})
  endforeach()
  list(FILTER found EXCLUDE REGEX "/tests/")
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# One test executable per folder: every .cpp below it, linked with the test main.
function(quintrel_add_test_executable name dir)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} quintrel_test_support GTest::gtest GTest::gmock)
  # The test header holds test_paths.h, so every test sees QUINTREL_SAMPLES_DIR. Paths reach
  # tests through the environment, not the compile line, so objects are the same in every clone.
  target_precompile_headers(${name} REUSE_FROM quintrel_test_support)
  quintrel_test_optimization(${name})
  quintrel_unity(${name})
  # Tests named *EndToEnd* run the program or a whole export for seconds each. In a fresh build
  # folder (CI), which has no timings yet, ctest starts the tests of highest cost first; last,
  # they would run one beside another while the other cores sit idle.
  set(end_to_end)
  foreach(source ${sources})
    file(STRINGS ${source} found REGEX "^TEST(_F|_P)?\\([A-Za-z0-9_]*EndToEnd" LIMIT_COUNT 1)
    if(found)
      set(end_to_end ":*EndToEnd*")
      break()
    endif()
  endforeach()
  # Tests named Hosted* speak to the hosted backend's emulators, which the hosted_emulators
  # fixture starts once for all of them; tests named McpSdk* drive the agent server with the
  # pinned MCP SDK client, which the mcp_sdk_client fixture installs.
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    TEST_FILTER "-Hosted*:McpSdk*${end_to_end}"
    PROPERTIES ENVIRONMENT "QUINTREL_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    DISCOVERY_TIMEOUT 60)
  if(end_to_end)
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      TEST_FILTER "*EndToEnd*-Hosted*:McpSdk*"
      TEST_LIST ${name}_end_to_end_tests
      PROPERTIES ENVIRONMENT "QUINTREL_SOURCE_DIR=${CMAKE_SOURCE_DIR}" COST 1000
      DISCOVERY_TIMEOUT 60)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    TEST_FILTER "McpSdk*"
    TEST_LIST ${name}_mcp_sdk_tests
    PROPERTIES
      ENVIRONMENT "QUINTREL_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
      ENVIRONMENT_MODIFICATION "QUINTREL_MCP_SDK_DIR=set:${QUINTREL_MCP_SDK_DIR}"
      FIXTURES_REQUIRED mcp_sdk_client
    DISCOVERY_TIMEOUT 60)
  # They run alone: the emulators answer contended transactions by aborting them, and beside a
  # full load of other tests three contenders could lose their five tries each (about 45 s in all).
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    TEST_FILTER "Hosted*"
    TEST_LIST ${name}_hosted_tests
    PROPERTIES
      ENVIRONMENT "QUINTREL_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
      ENVIRONMENT_MODIFICATION "QUINTREL_HOSTED_EMULATORS=set:${QUINTREL_HOSTED_EMULATORS_STATE}"
      FIXTURES_REQUIRED hosted_emulators
      RUN_SERIAL TRUE
    DISCOVERY_TIMEOUT 60)
endfunction()

# A folder's own test main (a GUI application in place of the core test main), compiled once
# and linked into each of the folder's test programs whose name starts with prefix.
function(quintrel_use_test_main prefix source)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_library(${prefix}_test_main OBJECT ${source})
  target_link_libraries(${prefix}_test_main PRIVATE ${ARG_LIBS} GTest::gtest OpenSSL::Crypto)
  target_include_directories(${prefix}_test_main PRIVATE ${PROJECT_SOURCE_DIR})
  quintrel_test_optimization(${prefix}_test_main)
  get_property(targets DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
  foreach(test_target ${targets})
    if(test_target MATCHES "^${prefix}_.*_tests$")
      target_sources(${test_target} PRIVATE $<TARGET_OBJECTS:${prefix}_test_main>)
    endif()
  endforeach()
endfunction()

# The emulators of the hosted backend, started before the first Hosted* test and stopped after
# the last (scripts/hosted-emulators; it installs its npm packages into the build folder).
set(QUINTREL_HOSTED_EMULATORS_STATE ${CMAKE_BINARY_DIR}/hosted_emulators/emulators.json)
function(quintrel_add_hosted_emulators_fixture)
  add_test(NAME hosted_emulators_start
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/hosted-emulators start ${CMAKE_BINARY_DIR}/hosted_emulators)
  # Its cost, above any test's, starts it first: the Hosted* tests wait for it.
  set_tests_properties(hosted_emulators_start PROPERTIES FIXTURES_SETUP hosted_emulators TIMEOUT 480 COST 10000)
  add_test(NAME hosted_emulators_stop
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/hosted-emulators stop ${CMAKE_BINARY_DIR}/hosted_emulators)
  set_tests_properties(hosted_emulators_stop PROPERTIES FIXTURES_CLEANUP hosted_emulators)
endfunction()

# The pinned MCP SDK client, installed into the build folder before the first McpSdk* test
# (scripts/mcp-sdk-client; once per build folder, again when the pins change).
set(QUINTREL_MCP_SDK_DIR ${CMAKE_BINARY_DIR}/mcp_sdk_client)
function(quintrel_add_mcp_sdk_client_fixture)
  add_test(NAME mcp_sdk_client_install
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/mcp-sdk-client install ${QUINTREL_MCP_SDK_DIR})
  set_tests_properties(mcp_sdk_client_install PROPERTIES FIXTURES_SETUP mcp_sdk_client TIMEOUT 300 COST 10000)
endfunction()

# Test executables of a library folder: one for tests/<area> per area that holds sources,
# and for tests/features one per feature.
function(quintrel_add_library_tests prefix root)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB areas LIST_DIRECTORIES true ${root}/tests/*)
  foreach(area ${areas})
    if(NOT IS_DIRECTORY ${area})
      continue()
    endif()
    get_filename_component(area_name ${area} NAME)
    if(area_name STREQUAL "support" OR area_name STREQUAL "data")
      continue()
    endif()
    if(area_name STREQUAL "features")
      file(GLOB features LIST_DIRECTORIES true ${area}/*)
      foreach(feature ${features})
        if(IS_DIRECTORY ${feature})
          get_filename_component(feature_name ${feature} NAME)
          quintrel_add_test_executable(${prefix}_${feature_name}_tests ${feature} LIBS ${ARG_LIBS})
        endif()
      endforeach()
    else()
      quintrel_add_test_executable(${prefix}_${area_name}_tests ${area} LIBS ${ARG_LIBS})
    endif()
  endforeach()
endfunction()

include(GoogleTest)
