# The plug-in imports the vendor library by name. By default that library is our simulator (target
# `hcnetsdk` in sim/); NVR_VENDOR_SDK_DIR points at a real SDK folder instead. No vendor header is
# needed in either case: the plug-in carries its own declarations.
add_library(vendor_sdk INTERFACE)
if(NOT NVR_VENDOR_SDK_DIR)
  target_link_libraries(vendor_sdk INTERFACE hcnetsdk)
  return()
endif()

if(NOT IS_DIRECTORY "${NVR_VENDOR_SDK_DIR}")
  message(FATAL_ERROR "NVR_VENDOR_SDK_DIR=${NVR_VENDOR_SDK_DIR} is not a folder")
endif()
set(NVR_VENDOR_SEARCH_DIRS ${NVR_VENDOR_SDK_DIR} ${NVR_VENDOR_SDK_DIR}/lib ${NVR_VENDOR_SDK_DIR}/bin)

# The SDK lies outside the cross compiler's root, so the search must not be re-rooted there.
if(WIN32)
  # An import library (HCNetSDK.lib, libHCNetSDK.dll.a) if there is one; the GNU linker can also
  # link against the DLL itself.
  find_library(NVR_VENDOR_IMPORT_LIBRARY NAMES HCNetSDK HCNetSDK.dll PATHS ${NVR_VENDOR_SEARCH_DIRS}
               NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  find_file(NVR_VENDOR_RUNTIME NAMES HCNetSDK.dll PATHS ${NVR_VENDOR_SEARCH_DIRS}
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT NVR_VENDOR_IMPORT_LIBRARY)
    set(NVR_VENDOR_IMPORT_LIBRARY ${NVR_VENDOR_RUNTIME})
  endif()
  set(NVR_VENDOR_RUNTIME_PATTERN "*.dll")
else()
  find_library(NVR_VENDOR_IMPORT_LIBRARY NAMES hcnetsdk PATHS ${NVR_VENDOR_SEARCH_DIRS}
               NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  set(NVR_VENDOR_RUNTIME ${NVR_VENDOR_IMPORT_LIBRARY})
  set(NVR_VENDOR_RUNTIME_PATTERN "*.so*")
endif()
if(NOT NVR_VENDOR_IMPORT_LIBRARY OR NOT NVR_VENDOR_RUNTIME)
  message(FATAL_ERROR "No HCNetSDK library found in ${NVR_VENDOR_SEARCH_DIRS}")
endif()
target_link_libraries(vendor_sdk INTERFACE ${NVR_VENDOR_IMPORT_LIBRARY})

# The vendor library and the libraries it loads beside itself go next to the plug-in, where the
# loader and nvr-host look for them.
get_filename_component(NVR_VENDOR_RUNTIME_DIR ${NVR_VENDOR_RUNTIME} DIRECTORY)
file(COPY ${NVR_VENDOR_RUNTIME_DIR}/ DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
     FILES_MATCHING PATTERN ${NVR_VENDOR_RUNTIME_PATTERN})
message(STATUS "Building against the vendor SDK: ${NVR_VENDOR_IMPORT_LIBRARY}")
