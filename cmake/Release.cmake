# What an integrator receives: version resources, stripped binaries, install rules and three packages
# (ZIPs for Windows, .tar.gz for Linux) that cannot be mixed up: the plug-in with nvr-host, the
# simulator (which carries the vendor library's file name, so it never travels with the plug-in), and
# the debug symbols of both.
include(GNUInstallDirs)

# The Windows version resource of `target`: file and product version, product name, description.
function(nvr_version_resource target file_type description)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(output_name ${target} OUTPUT_NAME)
  if(NOT output_name)
    set(output_name ${target})
  endif()
  get_target_property(prefix ${target} PREFIX)
  if(NOT prefix OR prefix STREQUAL "prefix-NOTFOUND")
    set(prefix "")
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(suffix ".exe")
  else()
    set(suffix ".dll")
  endif()
  set(NVR_RC_FILE_TYPE ${file_type})
  set(NVR_RC_DESCRIPTION "${description}")
  set(NVR_RC_INTERNAL_NAME ${output_name})
  set(NVR_RC_ORIGINAL_NAME ${prefix}${output_name}${suffix})
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()

# Release builds keep the debug information in <file>.debug, linked to the stripped binary by a
# .gnu_debuglink section, so that crash dumps from the field can still be read. The symbol files go
# into the debug package, at the same place as their binaries.
function(nvr_split_debug_info target)
  if(NOT NVR_SPLIT_DEBUG_INFO)
    return()
  endif()
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "NVR_SPLIT_DEBUG_INFO needs objcopy (binutils)")
  endif()
  set(file $<TARGET_FILE:${target}>)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${file} ${file}.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-debug --strip-unneeded ${file}
    COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=${file}.debug ${file}
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    VERBATIM)
  install(FILES ${file}.debug DESTINATION ${ARGN} COMPONENT debug)
endfunction()

# One binary and, in release builds, its symbols: DLLs and programs in bin/, shared libraries in lib/.
function(nvr_install_binary target component)
  install(TARGETS ${target}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${component}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${component})
  get_target_property(type ${target} TYPE)
  if(WIN32 OR type STREQUAL "EXECUTABLE")
    nvr_split_debug_info(${target} ${CMAKE_INSTALL_BINDIR})
  else()
    nvr_split_debug_info(${target} ${CMAKE_INSTALL_LIBDIR})
  endif()
endfunction()

function(nvr_install_package_files)
  install(FILES ${PROJECT_SOURCE_DIR}/include/nvr_adapter.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
          COMPONENT plugin)
  if(WIN32)
    set(NVR_PACKAGE_SYSTEM win64)
    set(NVR_PACKAGE_PLUGIN_PATH "bin/nvr_adapter.dll")
    set(NVR_PACKAGE_VENDOR_FILES "HCNetSDK.dll and the DLLs the vendor ships with it")
    set(NVR_PACKAGE_HOST_COMMAND "bin\\nvr-host.exe")
  else()
    set(NVR_PACKAGE_SYSTEM linux-${CMAKE_SYSTEM_PROCESSOR})
    set(NVR_PACKAGE_PLUGIN_PATH "lib/libnvr_adapter.so")
    set(NVR_PACKAGE_VENDOR_FILES "libhcnetsdk.so and the libraries the vendor ships with it")
    set(NVR_PACKAGE_HOST_COMMAND "bin/nvr-host")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/packaging/README.txt.in ${PROJECT_BINARY_DIR}/README.txt @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION . COMPONENT plugin)
  if(TARGET hcnetsdk)
    if(WIN32)
      set(NVR_PACKAGE_SIMULATOR_PATH "bin/HCNetSDK.dll")
      set(NVR_PACKAGE_PLUGIN_FOLDER "bin")
      set(NVR_PACKAGE_SIMULATOR_LINK "lib/libHCNetSDK.dll.a, the import library (MinGW-w64)")
    else()
      set(NVR_PACKAGE_SIMULATOR_PATH "lib/libhcnetsdk.so")
      set(NVR_PACKAGE_PLUGIN_FOLDER "lib")
      set(NVR_PACKAGE_SIMULATOR_LINK "lib/libhcnetsdk.so itself")
    endif()
    configure_file(${PROJECT_SOURCE_DIR}/packaging/README-simulator.txt.in ${PROJECT_BINARY_DIR}/README-simulator.txt
                   @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/README-simulator.txt DESTINATION . RENAME README.txt COMPONENT simulator)
    # The whole control surface: the C headers and the C++ view of the journal made on them.
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/sim/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT simulator)
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/sim/sites DESTINATION . COMPONENT simulator)
  endif()
endfunction()

function(nvr_configure_packages)
  set(CPACK_PACKAGE_NAME nvr-adapter)
  set(CPACK_PACKAGE_VENDOR nvr-adapter)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Device-adapter plug-in for network video recorders and IP cameras")
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_SYSTEM_NAME win64)
  else()
    set(CPACK_GENERATOR TGZ)
    set(CPACK_SYSTEM_NAME linux-${CMAKE_SYSTEM_PROCESSOR})
  endif()
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
  # One archive per group. CPack puts every one under the same top folder; a script afterwards names
  # each one's folder after its archive, so that unpacking two of them never merges their files.
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
  set(CPACK_ARCHIVE_RUNTIME_FILE_NAME ${CPACK_PACKAGE_FILE_NAME})
  set(CPACK_ARCHIVE_SIMULATOR_FILE_NAME ${CPACK_PACKAGE_NAME}-simulator-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
  set(CPACK_ARCHIVE_DEBUG_FILE_NAME ${CPACK_PACKAGE_FILE_NAME}-debug)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/name_top_folders.cmake)
  set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
  set(CPACK_STRIP_FILES OFF)  # stripped already, with the symbols kept beside
  include(CPack)
  cpack_add_component_group(runtime DISPLAY_NAME "Plug-in" DESCRIPTION "The plug-in and nvr-host")
  cpack_add_component_group(simulator DISPLAY_NAME "Device simulator"
                            DESCRIPTION "Stand-in for the vendor library, for test hosts only")
  cpack_add_component_group(debug DISPLAY_NAME "Debug symbols" DESCRIPTION "Symbols of every binary")
  cpack_add_component(plugin DISPLAY_NAME "Plug-in" DESCRIPTION "The plug-in library and its public header" REQUIRED
                      GROUP runtime)
  cpack_add_component(tools DISPLAY_NAME "nvr-host" DESCRIPTION "The host console" GROUP runtime)
  cpack_add_component(simulator DISPLAY_NAME "Device simulator"
                      DESCRIPTION "Stand-in for the vendor library, its control headers and sample sites"
                      GROUP simulator)
  cpack_add_component(debug DISPLAY_NAME "Debug symbols" DESCRIPTION "The .debug file of each binary" GROUP debug)
endfunction()
