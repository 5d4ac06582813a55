# Project-wide compile settings and the helpers that declare tests and benchmarks.

# __FILE__ relative to the source root: log headers print "User/Module/x.cpp", not a build path.
add_compile_options(-Wall -Wextra "-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=")
if(K3916_WERROR)
  add_compile_options(-Werror)
endif()

if(K3916_SANITIZER)
  if(NOT K3916_SANITIZER MATCHES "^(thread|address)$")
    message(FATAL_ERROR "K3916_SANITIZER must be thread or address")
  endif()
  add_compile_options(-fsanitize=${K3916_SANITIZER} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${K3916_SANITIZER})
  # Only the tests labelled for this sanitizer (and what they link) are built.
  add_custom_target(sanitizer_tests)
endif()

# k3916_add_test(<name> SOURCES <src>... [LIBS <lib>...] [LABELS <label>...] [QT] [OWN_DIR] [SHARDS <n>])
#   One test executable, run by CTest as one test. SHARDS: run as n CTest entries, each a GoogleTest
#   shard, so that cases that wait out real time-outs run side by side. QT: links the Qt test main
#   (a QCoreApplication exists for the whole run) instead of gtest_main.
#   OWN_DIR: the executable gets a folder of its own, for tests that lay out files beside the program.
#   LABELS tsan / asan: also built and run by the sanitizer build of that kind.
function(k3916_add_test name)
  cmake_parse_arguments(T "QT;OWN_DIR" "TIMEOUT;SHARDS" "SOURCES;LIBS;LABELS" ${ARGN})
  if(K3916_SANITIZER)
    set(wanted tsan)
    if(K3916_SANITIZER STREQUAL "address")
      set(wanted asan)
    endif()
    if(NOT wanted IN_LIST T_LABELS)
      return()
    endif()
  endif()
  add_executable(${name} ${T_SOURCES})
  if(T_OWN_DIR)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${name})
  endif()
  if(T_QT)
    target_link_libraries(${name} PRIVATE k3916_testsupport_qt_main)
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock Threads::Threads)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(NOT T_SHARDS)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
      TIMEOUT ${T_TIMEOUT}
      LABELS "${T_LABELS}")
  else()
    math(EXPR last "${T_SHARDS} - 1")
    foreach(shard RANGE ${last})
      add_test(NAME ${name}_${shard} COMMAND ${name})
      set_tests_properties(${name}_${shard} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${shard}"
        TIMEOUT ${T_TIMEOUT}
        LABELS "${T_LABELS}")
    endforeach()
  endif()
  if(K3916_SANITIZER)
    add_dependencies(sanitizer_tests ${name})
  endif()
endfunction()

# k3916_add_benchmark(<name> SOURCES <src>... [LIBS <lib>...])
#   A Google Benchmark executable; built with everything, run by hand (not a test).
function(k3916_add_benchmark name)
  if(K3916_SANITIZER)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark_main Threads::Threads)
endfunction()
