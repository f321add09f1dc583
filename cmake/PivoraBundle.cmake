# The application bundle as the platform expects it: Info.plist, MacOS/ for the application and
# Helpers/ for pv-updater. Programs land there through pivora_place_in_bundle.
configure_file(${CMAKE_CURRENT_LIST_DIR}/Info.plist.in ${PIVORA_BUNDLE_DIR}/Contents/Info.plist @ONLY)
file(MAKE_DIRECTORY ${PIVORA_BUNDLE_DIR}/Contents/MacOS ${PIVORA_BUNDLE_DIR}/Contents/Helpers)

configure_file(${CMAKE_CURRENT_LIST_DIR}/PivoraBuildConfig.hpp.in
    ${PROJECT_BINARY_DIR}/generated/PivoraBuildConfig.hpp @ONLY)

# Places an executable target at Contents/<subdir>/ of the bundle.
function(pivora_place_in_bundle target subdir)
    set_target_properties(${target} PROPERTIES
        RUNTIME_OUTPUT_DIRECTORY ${PIVORA_BUNDLE_DIR}/Contents/${subdir})
endfunction()

# Places a stand-in system program at its path under the system root.
function(pivora_system_program target macos_path)
    get_filename_component(dir "${macos_path}" DIRECTORY)
    get_filename_component(name "${macos_path}" NAME)
    set_target_properties(${target} PROPERTIES
        RUNTIME_OUTPUT_DIRECTORY ${PIVORA_SYSTEM_ROOT}${dir}
        OUTPUT_NAME ${name})
endfunction()

# pivora_sign_bundle(<target> BUNDLE <dir> IDENTITY <chain.pem;key.pem | empty> DEPENDS <...>)
# Makes the target <target>, part of every build, that signs the bundle with pivora-codesign once
# everything in DEPENDS is in place, and again whenever one of them changes. Without an identity
# it removes any signature an earlier build left, so the bundle is plainly unsigned.
function(pivora_sign_bundle target)
    cmake_parse_arguments(ARG "" "BUNDLE" "IDENTITY;DEPENDS" ${ARGN})
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.stamp)
    if(ARG_IDENTITY)
        list(LENGTH ARG_IDENTITY count)
        if(NOT count EQUAL 2)
            message(FATAL_ERROR "${target}: a signing identity is CHAIN.pem;KEY.pem")
        endif()
        list(GET ARG_IDENTITY 0 chain)
        list(GET ARG_IDENTITY 1 key)
        add_custom_command(OUTPUT ${stamp}
            COMMAND pivora-codesign sign --chain ${chain} --key ${key} ${ARG_BUNDLE}
            COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
            DEPENDS pivora-codesign ${ARG_DEPENDS} ${chain} ${key}
            COMMENT "Signing ${ARG_BUNDLE}"
            VERBATIM)
    else()
        add_custom_command(OUTPUT ${stamp}
            COMMAND ${CMAKE_COMMAND} -E rm -rf ${ARG_BUNDLE}/Contents/_CodeSignature
            COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
            DEPENDS ${ARG_DEPENDS}
            VERBATIM)
    endif()
    add_custom_target(${target} ALL DEPENDS ${stamp})
endfunction()

# `cmake --install` copies the bundle as the build left it (signed, when it is) to
# <prefix>/Applications, and nothing else.
install(DIRECTORY ${PIVORA_BUNDLE_DIR} DESTINATION Applications USE_SOURCE_PERMISSIONS)
