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
  target_precompile_headers(${name} REUSE_FROM quintrel_core)
  # Paths reach tests through the environment, not the compile line, so objects are
  # the same in every clone and ccache hits.
  target_compile_options(${name} PRIVATE -include ${CMAKE_SOURCE_DIR}/quintrel_core/tests/support/test_paths.h)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "QUINTREL_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    DISCOVERY_TIMEOUT 60)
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
