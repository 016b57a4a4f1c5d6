# Helpers shared by every module's CMakeLists.txt.
#
# Sources are collected by glob (CONFIGURE_DEPENDS), so adding a header/source pair to a
# module's folder needs no edit here: one header/source pair per main type, in the
# sub-folder that names its layer.

# Unity builds: the sources of a target are compiled a folder at a time, a few files to each
# compiler run, so the Qt and GoogleTest headers are read and their templates instantiated
# once per batch instead of once per file. Off, every source is compiled alone (the check that
# each file includes what it uses).
option(TW_UNITY "Compile the sources of a folder together, a few files per compiler run" ON)
set(TW_UNITY_BATCH 8 CACHE STRING "Most sources compiled in one unity batch")

# tw_unity_sources(<out-var> <target> <sources...>)
# Sets <out-var> to what the target compiles: headers unchanged; each batch of sources of one
# folder as one generated file that includes them by their path from the repository root
# (resolved through the root's include folder), so that the generated files read the same in
# every checkout and a fresh clone still finds its objects in the compiler cache. A source that
# includes its own moc output ("X.moc") is compiled alone, as AUTOMOC must see it, and so is
# one that another program compiles in itself (TW_UNITY_ALONE): the linker then takes its
# object from the library only where nothing else defines it.
set(TW_UNITY_ALONE
    StorageCore/Preview/RemoteMediaSource.cpp # fuzz/media_range.cpp
)
function(tw_unity_sources out target)
    set(headers ${ARGN})
    list(FILTER headers EXCLUDE REGEX "\\.cpp$")
    set(sources ${ARGN})
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    if(NOT TW_UNITY)
        set(${out} ${headers} ${sources} PARENT_SCOPE)
        return()
    endif()
    list(SORT sources)
    set(result ${headers})
    set(unity_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_unity)
    set(batch_files)
    set(batch_folder "")
    set(batch_content "")
    set(batch_count 0)
    set(batch_index 0)
    # A sentinel ends the last batch.
    foreach(src IN LISTS sources ITEMS "<end>")
        if(NOT src STREQUAL "<end>")
            file(STRINGS ${src} own_moc REGEX "^#include \"[^\"]*\\.moc\"")
            file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
            if(own_moc OR rel IN_LIST TW_UNITY_ALONE)
                list(APPEND result ${src})
                continue()
            endif()
            get_filename_component(folder ${src} DIRECTORY)
        endif()
        if(batch_count GREATER 0 AND (src STREQUAL "<end>" OR NOT folder STREQUAL batch_folder
                                      OR batch_count EQUAL TW_UNITY_BATCH))
            set(unity_file ${unity_dir}/batch${batch_index}.cpp)
            file(CONFIGURE OUTPUT ${unity_file} CONTENT "${batch_content}" @ONLY)
            list(APPEND result ${unity_file})
            list(APPEND batch_files ${unity_file})
            math(EXPR batch_index "${batch_index} + 1")
            set(batch_content "")
            set(batch_count 0)
        endif()
        if(src STREQUAL "<end>")
            break()
        endif()
        string(APPEND batch_content "#include \"${rel}\"\n")
        set(batch_folder ${folder})
        math(EXPR batch_count "${batch_count} + 1")
    endforeach()
    # A file of one batch is a header of that compiler run: types in its anonymous namespace
    # that a test class derives from are then no warning.
    set_source_files_properties(${batch_files} PROPERTIES
        COMPILE_OPTIONS "-Wno-subobject-linkage" SKIP_AUTOGEN ON)
    set(${out} ${result} PARENT_SCOPE)
endfunction()

# tw_add_library(<name> [SHARED] PUBLIC_LIBS ... PRIVATE_LIBS ... DEFINITIONS ...)
function(tw_add_library name)
    cmake_parse_arguments(ARG "SHARED" "" "PUBLIC_LIBS;PRIVATE_LIBS;EXCLUDE;DEFINITIONS" ${ARGN})
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    foreach(pattern IN LISTS ARG_EXCLUDE)
        list(FILTER srcs EXCLUDE REGEX "${pattern}")
    endforeach()
    set(cpp_srcs ${srcs})
    list(FILTER cpp_srcs INCLUDE REGEX "\\.cpp$")
    if(NOT cpp_srcs)
        # A module whose code has not been written yet: headers only.
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
        target_link_libraries(${name} INTERFACE ${ARG_PUBLIC_LIBS})
        return()
    endif()
    tw_unity_sources(srcs ${name} ${srcs})
    if(ARG_SHARED)
        add_library(${name} SHARED ${srcs})
    else()
        add_library(${name} STATIC ${srcs})
    endif()
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
    target_compile_definitions(${name} PRIVATE ${ARG_DEFINITIONS})
    tw_strict(${name})
endfunction()

# Test code is compiled at -O1: it waits on events rather than racing through loops, and the
# optimiser's time goes to the code under test.
function(tw_test_code target)
    target_compile_options(${target} PRIVATE -O1)
endfunction()

# Sanitizer options for every test (builds without the sanitizer ignore them).
# ThreadSanitizer: reports raised inside the uninstrumented Qt and GLib libraries are
# suppressed (their futex locks are invisible to it), and it keeps checking after a test has
# started a process (by default it stops at the first fork of a threaded process).
# AddressSanitizer: a stack frame used after its function returned (a slot capturing a test's
# locals that runs after the test) is reported, not silently read. LeakSanitizer: leaks inside
# Qt PDF's document loader are suppressed (tests/support/lsan.supp), ours are reported.
# `intercept_tls_get_addr=0`: GCC 12's runtime, tracking dynamic TLS through __tls_get_addr,
# records for the main thread a block of a module loaded later (the media stack's plugins) with
# a range that is no memory at all, and its leak check then crashes reading it at exit ("Tracer
# caught signal 11", a suite that passed fails). Untracked, those blocks are still found: glibc
# allocates them through the intercepted malloc from the dynamic linker, whose allocations the
# leak check counts as reachable.
set(TW_TSAN_ENV
    "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/tsan.supp:die_after_fork=0:second_deadlock_stack=1"
    "ASAN_OPTIONS=detect_stack_use_after_return=1:intercept_tls_get_addr=0"
    "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/lsan.supp")
# For suites whose leaks are told apart by the library that made them (media playback): every
# allocation is unwound in full, as GLib and GStreamer keep no frame pointers for the fast
# unwinder. Appended to a test's ENVIRONMENT, these replace the options above.
set(TW_FULL_UNWIND_ENV
    "ASAN_OPTIONS=detect_stack_use_after_return=1:intercept_tls_get_addr=0:fast_unwind_on_malloc=0"
    "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/lsan.supp:fast_unwind_on_malloc=0")

# tw_add_tests(<prefix> LIBS ... [ENV ...] [LABELS ...] [TIMEOUT seconds] [DEPENDS targets...])
# Every *Test.cpp below the current folder is one CTest test, <prefix>_<file name>. The test
# files of one folder are linked into one program, <prefix>_<folder>Tests (<prefix>_Tests for
# those directly in the current folder), compiled in unity batches; a CTest test runs its
# folder's program on the tests of its own file (--tw-test-file=<file name>, see
# tests/support/TestMain.cpp), each in a process of its own as before. The programs are listed
# in the global property TW_TESTS_<prefix>; tw_test_program() names the program of a test.
function(tw_add_tests prefix)
    cmake_parse_arguments(ARG "" "TIMEOUT" "LIBS;ENV;LABELS;DEPENDS" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 180)
    endif()
    file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
    set(folders)
    foreach(test_src IN LISTS tests)
        get_filename_component(folder ${test_src} DIRECTORY)
        list(APPEND folders ${folder})
    endforeach()
    list(REMOVE_DUPLICATES folders)
    foreach(folder IN LISTS folders)
        file(RELATIVE_PATH sub ${CMAKE_CURRENT_SOURCE_DIR} ${folder})
        string(REPLACE "/" "" sub "${sub}")
        set(program ${prefix}_${sub}Tests)
        set(folder_tests)
        foreach(test_src IN LISTS tests)
            get_filename_component(test_folder ${test_src} DIRECTORY)
            if(test_folder STREQUAL folder)
                list(APPEND folder_tests ${test_src})
            endif()
        endforeach()
        tw_unity_sources(program_srcs ${program} ${folder_tests})
        add_executable(${program} ${program_srcs})
        target_link_libraries(${program} PRIVATE ${ARG_LIBS} TestSupport GTest::gmock TwQtTest)
        # Only a test file that includes its own moc output needs the meta-object compiler.
        set(needs_moc OFF)
        foreach(test_src IN LISTS folder_tests)
            file(STRINGS ${test_src} own_moc REGEX "^#include \"[^\"]*\\.moc\"")
            if(own_moc)
                set(needs_moc ON)
            endif()
        endforeach()
        set_target_properties(${program} PROPERTIES AUTOMOC ${needs_moc})
        if(ARG_DEPENDS)
            add_dependencies(${program} ${ARG_DEPENDS})
        endif()
        tw_strict(${program})
        tw_test_code(${program})
        set_property(GLOBAL APPEND PROPERTY TW_TESTS_${prefix} ${program})
        foreach(test_src IN LISTS folder_tests)
            get_filename_component(test_name ${test_src} NAME_WE)
            set(test ${prefix}_${test_name})
            add_test(NAME ${test} COMMAND ${program} --tw-test-file=${test_name})
            set_property(GLOBAL PROPERTY TW_TEST_PROGRAM_${test} ${program})
            set_tests_properties(${test} PROPERTIES
                TIMEOUT ${ARG_TIMEOUT}
                ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8;TW_SOURCE_DIR=${PROJECT_SOURCE_DIR};${TW_TSAN_ENV};${ARG_ENV}")
            if(ARG_LABELS)
                set_tests_properties(${test} PROPERTIES LABELS "${ARG_LABELS}")
            endif()
        endforeach()
    endforeach()
endfunction()

# tw_test_program(<out-var> <test>): the program that runs the CTest test <test>.
function(tw_test_program out test)
    get_property(program GLOBAL PROPERTY TW_TEST_PROGRAM_${test})
    if(NOT program)
        message(FATAL_ERROR "no test ${test}")
    endif()
    set(${out} ${program} PARENT_SCOPE)
endfunction()
