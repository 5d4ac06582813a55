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

# What every test runs with: Qt offscreen, and a runtime folder of its own in the build tree (also
# the picture tool's at build time), which Qt would otherwise make in the temporary folder and leave there.
set(K3916_QT_RUNTIME_DIR ${CMAKE_BINARY_DIR}/qt-runtime)
file(MAKE_DIRECTORY ${K3916_QT_RUNTIME_DIR})
execute_process(COMMAND chmod 700 ${K3916_QT_RUNTIME_DIR})
set(K3916_TEST_ENVIRONMENT "QT_QPA_PLATFORM=offscreen;XDG_RUNTIME_DIR=${K3916_QT_RUNTIME_DIR}")

# k3916_add_test(<name> SOURCES <src>... [LIBS <lib>...] [LABELS <label>...] [QT] [OWN_DIR]
#                [SPLIT <suffix>=<gtest filter>...])
#   One test executable, run by CTest as one test. QT: links the Qt test main
#   (a QCoreApplication exists for the whole run) instead of gtest_main.
#   OWN_DIR: the executable gets a folder of its own, for tests that lay out files beside the program.
#   LABELS tsan / asan: also built and run by the sanitizer build of that kind.
#   SPLIT: CTest runs the executable once per filter, as <name>.<suffix>, and once more, as
#   <name>, for the tests no filter names; so suites that wait out real time run side by side.
#   With OWN_DIR each filter's run gets a copy of the executable in a folder of its own.
function(k3916_add_test name)
  cmake_parse_arguments(T "QT;OWN_DIR" "TIMEOUT" "SOURCES;LIBS;LABELS;SPLIT" ${ARGN})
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
  set(runs ${name})
  set(covered "")
  foreach(split ${T_SPLIT})
    string(REGEX REPLACE "=.*" "" suffix "${split}")
    string(REGEX REPLACE "^[^=]*=" "" filter "${split}")
    set(program ${name})
    if(T_OWN_DIR)
      # Runs side by side must not share the folder whose files their tests lay out and remove.
      set(split_dir ${CMAKE_CURRENT_BINARY_DIR}/${name}.${suffix})
      add_custom_command(TARGET ${name} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E make_directory ${split_dir}
        COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${name}> ${split_dir}/)
      set(program ${split_dir}/${name})
    endif()
    add_test(NAME ${name}.${suffix} COMMAND ${program} --gtest_filter=${filter})
    list(APPEND runs ${name}.${suffix})
    string(APPEND covered ":${filter}")
  endforeach()
  if(covered)
    string(SUBSTRING "${covered}" 1 -1 covered)
    add_test(NAME ${name} COMMAND ${name} --gtest_filter=-${covered})
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${runs} PROPERTIES
    ENVIRONMENT "${K3916_TEST_ENVIRONMENT}"
    TIMEOUT ${T_TIMEOUT}
    LABELS "${T_LABELS}")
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
