# Warnings and sanitizers for every target of the project, applied through one interface target.
add_library(pivora_compile_options INTERFACE)
target_compile_options(pivora_compile_options INTERFACE -Wall -Wextra -Wpedantic)
# g++ 12 inlines `"literal" + std::string&&` at -O3 into a memcpy it then reports as a possible
# overlap (GCC bug 105329); the warning is false and fires in the library headers, so it is
# silenced for that compiler version alone.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(pivora_compile_options INTERFACE -Wno-restrict)
endif()
if(PIVORA_WARNINGS_AS_ERRORS)
    target_compile_options(pivora_compile_options INTERFACE -Werror)
endif()

if(PIVORA_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

# The fuzz build: everything is compiled with libFuzzer's coverage instrumentation and the
# sanitizers the fuzz targets run under, so a target links the project's libraries as they are
# and libFuzzer is guided through the code it names. The tests and programs of this build run
# under the same sanitizers; the other builds are not affected.
if(PIVORA_BUILD_FUZZERS)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "PIVORA_BUILD_FUZZERS needs clang")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
        -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
    # For scripts/fuzz-coverage: what a replay of the corpora runs, line by line.
    if(PIVORA_FUZZ_COVERAGE)
        add_compile_options(-fprofile-instr-generate -fcoverage-mapping)
        add_link_options(-fprofile-instr-generate)
    endif()
endif()

# Project-wide helper: a static library of one module with the shared options.
function(pivora_module name)
    add_library(${name} STATIC ${ARGN})
    target_link_libraries(${name} PUBLIC pivora_compile_options)
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src/Sources ${PROJECT_BINARY_DIR}/generated)
endfunction()
