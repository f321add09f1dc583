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
