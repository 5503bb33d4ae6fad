# brenvik_fuzz_target(name LAYER layer [SOURCES files...])
# One fuzz entry point, tests/fuzz/<name>_fuzz.cpp, built two ways:
#  - with BRENVIK_FUZZ (clang): the libFuzzer program <name>_fuzz, from the entry point, the
#    SOURCES (code of layers above the core that the target reads) and the core library;
#  - with BRENVIK_TESTS: the program <name>_replay, the entry point with a main that feeds it
#    every file of its corpus (tests/fuzz/corpus/<name>), linked with LAYER, and the CTest test
#    fuzz_corpus_<name> that runs it. The test build's sanitizers then check every seed and every
#    regression input on each test run.
function(brenvik_fuzz_target name)
  cmake_parse_arguments(ARG "" "LAYER" "SOURCES" ${ARGN})
  set(entry "${CMAKE_SOURCE_DIR}/tests/fuzz/${name}_fuzz.cpp")
  if(BRENVIK_FUZZ)
    list(TRANSFORM ARG_SOURCES PREPEND "${CMAKE_SOURCE_DIR}/")
    add_executable(${name}_fuzz ${entry} ${ARG_SOURCES})
    target_compile_options(${name}_fuzz PRIVATE -fsanitize=fuzzer)
    target_link_options(${name}_fuzz PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name}_fuzz PRIVATE brenvik_vesk)
    target_include_directories(${name}_fuzz PRIVATE "${CMAKE_SOURCE_DIR}/tests")
  endif()
  if(BRENVIK_TESTS AND NOT BRENVIK_FUZZ)
    add_executable(${name}_replay ${entry} "${CMAKE_SOURCE_DIR}/tests/fuzz/replay_main.cpp")
    target_link_libraries(${name}_replay PRIVATE ${ARG_LAYER})
    target_include_directories(${name}_replay PRIVATE "${CMAKE_SOURCE_DIR}/tests")
    add_test(NAME fuzz_corpus_${name}
             COMMAND ${name}_replay "${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/${name}")
    set_tests_properties(fuzz_corpus_${name} PROPERTIES TIMEOUT 300)
  endif()
endfunction()
