# The plug-in imports the vendor library by name. By default that library is our simulator (target
# `hcnetsdk` in sim/); NVR_VENDOR_SDK_DIR points at a real SDK folder instead. No vendor header is
# needed in either case: the plug-in carries its own declarations.
add_library(vendor_sdk INTERFACE)
if(NVR_VENDOR_SDK_DIR)
  if(WIN32)
    find_library(NVR_VENDOR_IMPLIB NAMES HCNetSDK PATHS ${NVR_VENDOR_SDK_DIR} ${NVR_VENDOR_SDK_DIR}/lib NO_DEFAULT_PATH REQUIRED)
  else()
    find_library(NVR_VENDOR_IMPLIB NAMES hcnetsdk PATHS ${NVR_VENDOR_SDK_DIR} ${NVR_VENDOR_SDK_DIR}/lib NO_DEFAULT_PATH REQUIRED)
  endif()
  target_link_libraries(vendor_sdk INTERFACE ${NVR_VENDOR_IMPLIB})
  message(STATUS "Building against the vendor SDK at ${NVR_VENDOR_SDK_DIR}")
else()
  target_link_libraries(vendor_sdk INTERFACE hcnetsdk)
endif()
