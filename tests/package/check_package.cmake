# Checks the release packages as an integrator receives them: the plug-in package (plug-in, header,
# nvr-host, README, and no library under the vendor's name), the simulator package (simulator,
# every control header of sim/include, complete in itself, every file of sim/sites, README), the
# debug package (the symbols of every binary), the stripped binaries, the DLL's version resource,
# the plug-in's export and import tables, and that nvr-host runs its demo, and a sample site, with
# the simulator put beside the plug-in.
#
#   cmake -DPACKAGE=<plug-in package> -DSIMULATOR_PACKAGE=<...> -DDEBUG_PACKAGE=<...> -DFORMAT=pe|elf
#         -DVERSION=<x.y.z> -DSOURCE_DIR=<project> -DOBJDUMP=<objdump> -DEXPORT_COUNT=<n> [-DNM=<nm>]
#         [-DSTRINGS=<strings>] [-DWINE=<wine64>] -P check_package.cmake

cmake_minimum_required(VERSION 3.25)

foreach(required PACKAGE SIMULATOR_PACKAGE DEBUG_PACKAGE FORMAT VERSION SOURCE_DIR OBJDUMP EXPORT_COUNT)
  if(NOT DEFINED ${required} OR "${${required}}" STREQUAL "")
    message(FATAL_ERROR "check_package: -D${required}=... is missing")
  endif()
endforeach()

set(failures "")
macro(fail text)
  string(APPEND failures "\n  ${text}")
endmacro()

set(unpacked "${CMAKE_CURRENT_BINARY_DIR}/package-check")
file(REMOVE_RECURSE "${unpacked}")

# Unpacks a package into a folder of its own; sets <out> to the folder the package holds.
function(unpack package out)
  get_filename_component(name "${package}" NAME)
  string(REGEX REPLACE "\\.(zip|tar\\.gz)$" "" top "${name}")
  file(MAKE_DIRECTORY "${unpacked}/${top}.unpacked")
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf "${package}" WORKING_DIRECTORY "${unpacked}/${top}.unpacked"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT IS_DIRECTORY "${unpacked}/${top}.unpacked/${top}")
    message(FATAL_ERROR "check_package: cannot unpack ${package} into a folder ${top}")
  endif()
  set(${out} "${unpacked}/${top}.unpacked/${top}" PARENT_SCOPE)
endfunction()

unpack("${PACKAGE}" root)
unpack("${SIMULATOR_PACKAGE}" sim_root)
unpack("${DEBUG_PACKAGE}" debug_root)

if(FORMAT STREQUAL "pe")
  set(plugin bin/nvr_adapter.dll)
  set(simulator bin/HCNetSDK.dll)
  set(host bin/nvr-host.exe)
  set(plugin_files README.txt include/nvr_adapter.h ${plugin} ${host})
else()
  set(plugin lib/libnvr_adapter.so.${VERSION})
  set(simulator lib/libhcnetsdk.so)
  set(host bin/nvr-host)
  set(plugin_files README.txt include/nvr_adapter.h lib/libnvr_adapter.so lib/libnvr_adapter.so.1 ${plugin} ${host})
endif()
get_filename_component(vendor "${simulator}" NAME)
# The simulator's whole control surface (every header of sim/include) and every site file with its
# description (sim/sites), as the source tree has them now.
file(GLOB control_headers LIST_DIRECTORIES false RELATIVE "${SOURCE_DIR}/sim/include" "${SOURCE_DIR}/sim/include/*")
file(GLOB site_files LIST_DIRECTORIES false RELATIVE "${SOURCE_DIR}/sim/sites" "${SOURCE_DIR}/sim/sites/*")
if(NOT "hcnetsdk_sim.h" IN_LIST control_headers OR NOT "README.md" IN_LIST site_files)
  message(FATAL_ERROR "check_package: ${SOURCE_DIR} holds no sim/include/hcnetsdk_sim.h or sim/sites/README.md")
endif()
list(TRANSFORM control_headers PREPEND include/)
list(TRANSFORM site_files PREPEND sites/)
set(simulator_files README.txt ${simulator} ${control_headers} ${site_files})
if(FORMAT STREQUAL "pe")
  list(APPEND simulator_files lib/libHCNetSDK.dll.a)  # what a test program links with
endif()

# Each package holds the files it should, and no other package's binaries.
function(check_contents folder package_name expected)
  file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE "${folder}" "${folder}/*")
  foreach(file IN LISTS expected)
    if(NOT file IN_LIST found)
      fail("${package_name}: missing ${file}")
    endif()
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()
check_contents("${root}" "plug-in package" "${plugin_files}")
check_contents("${sim_root}" "simulator package" "${simulator_files}")

file(GLOB_RECURSE plugin_package_files LIST_DIRECTORIES false RELATIVE "${root}" "${root}/*")
foreach(file IN LISTS plugin_package_files)
  get_filename_component(name "${file}" NAME)
  string(TOLOWER "${name}" lower)
  string(TOLOWER "${vendor}" vendor_lower)
  if(lower MATCHES "^${vendor_lower}")
    fail("plug-in package: holds ${file}, a library under the vendor's name")
  endif()
  if(name MATCHES "\\.debug$")
    fail("plug-in package: holds ${file}; symbols go into the debug package")
  endif()
endforeach()
file(GLOB_RECURSE simulator_package_files LIST_DIRECTORIES false RELATIVE "${sim_root}" "${sim_root}/*")
foreach(file IN LISTS simulator_package_files)
  if(file MATCHES "nvr_adapter\\.(dll|so)|nvr-host|\\.debug$")
    fail("simulator package: holds ${file}, which belongs to another package")
  endif()
endforeach()
# A packaged header includes only headers of the package, besides the system's and the language's.
foreach(header IN LISTS control_headers)
  if(NOT EXISTS "${sim_root}/${header}")
    continue()
  endif()
  file(STRINGS "${sim_root}/${header}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" included "${line}")
    if(NOT EXISTS "${sim_root}/include/${included}")
      fail("simulator package: ${header} includes ${included}, which the package does not hold")
    endif()
  endforeach()
endforeach()
file(READ "${sim_root}/README.txt" simulator_readme)
if(NOT simulator_readme MATCHES "NEVER PUT THIS LIBRARY INTO A PRODUCTION HOST")
  fail("simulator package: README.txt does not warn against production hosts")
endif()
if(failures)
  message(FATAL_ERROR "check_package:${failures}")
endif()

function(section_names file out)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${OBJDUMP} -h "${file}" OUTPUT_VARIABLE listing
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "check_package: objdump -h ${file} failed")
  endif()
  string(REGEX MATCHALL "[0-9]+ +\\.[A-Za-z0-9_.]+" sections "${listing}")
  list(TRANSFORM sections REPLACE "^[0-9]+ +" "")
  set(${out} "${sections}" PARENT_SCOPE)
endfunction()

# Each binary is stripped, links to its symbol file, and the debug package holds that file, at the
# binary's place, with the debug information.
foreach(binary IN ITEMS "${root}/${plugin}" "${root}/${host}" "${sim_root}/${simulator}")
  string(REPLACE "${root}/" "" relative "${binary}")
  string(REPLACE "${sim_root}/" "" relative "${relative}")
  section_names("${binary}" sections)
  if(".debug_info" IN_LIST sections)
    fail("${relative} is not stripped")
  endif()
  if(NOT ".gnu_debuglink" IN_LIST sections)
    fail("${relative} has no link to its symbols")
  endif()
  if(NOT EXISTS "${debug_root}/${relative}.debug")
    fail("debug package: ${relative}.debug is missing")
  else()
    section_names("${debug_root}/${relative}.debug" debug_sections)
    if(NOT ".debug_info" IN_LIST debug_sections)
      fail("debug package: ${relative}.debug holds no debug information")
    endif()
  endif()
endforeach()

# The version resource, read as the UTF-16 texts it is made of.
if(FORMAT STREQUAL "pe")
  if(NOT STRINGS)
    message(FATAL_ERROR "check_package: -DSTRINGS=... is needed for a Windows package")
  endif()
  foreach(binary ${plugin} ${host})
    execute_process(COMMAND ${STRINGS} -el "${root}/${binary}" OUTPUT_VARIABLE texts)
    foreach(pair "FileVersion\n${VERSION}" "ProductVersion\n${VERSION}" "ProductName\nnvr-adapter")
      string(FIND "${texts}" "${pair}" found)
      if(found EQUAL -1)
        string(REPLACE "\n" " = " shown "${pair}")
        fail("${binary} has no version resource entry ${shown}")
      endif()
    endforeach()
  endforeach()
endif()

execute_process(COMMAND ${CMAKE_COMMAND}
  -DLIBRARY=${root}/${plugin} -DHEADER=${SOURCE_DIR}/include/nvr_adapter.h -DFORMAT=${FORMAT}
  -DNM=${NM} -DOBJDUMP=${OBJDUMP} -DVENDOR_LIBRARY=${vendor} -DEXPECTED_COUNT=${EXPORT_COUNT}
  "-DALLOWED_IMPORTS=^(kernel32|msvcrt|ntdll|kernelbase|advapi32|user32|ws2_32|bcrypt|api-ms-win-[a-z0-9-]+|lib(c|m|stdc\\+\\+|gcc_s|pthread|dl)\\.so\\.[0-9]+|ld-linux-x86-64\\.so\\.2)(\\.dll)?$"
  -P ${SOURCE_DIR}/tests/exports/check_exports.cmake
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  fail("the plug-in's exports or imports: ${errors}")
endif()

# A test host as the simulator's README sets it up: a copy of the plug-in package with the
# simulator beside the plug-in. The packaged console, run from a folder of its own, finds both.
set(test_host "${unpacked}/test-host")
file(COPY "${root}/" DESTINATION "${test_host}")
get_filename_component(plugin_folder "${plugin}" DIRECTORY)
file(COPY "${sim_root}/${simulator}" DESTINATION "${test_host}/${plugin_folder}")
set(run "${unpacked}/run")
file(MAKE_DIRECTORY "${run}")
set(command "${test_host}/${host}")
if(FORMAT STREQUAL "pe")
  if(NOT WINE)
    message(FATAL_ERROR "check_package: -DWINE=... is needed to run the Windows package's demo")
  endif()
  set(command ${WINE} ${command})
endif()
execute_process(COMMAND ${command} demo WORKING_DIRECTORY "${run}" RESULT_VARIABLE status OUTPUT_VARIABLE demo
                ERROR_VARIABLE demo_errors TIMEOUT 300)
if(NOT status EQUAL 0 OR NOT demo MATCHES "Demo finished")
  fail("the packaged demo failed (${status}): ${demo_errors}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env "NVR_SIM_SITE=${sim_root}/sites/lab.json" NVR_PASSWORD=Lobby-2026
                        ${command} info --address 127.0.0.1 --port 8001 --user admin
                WORKING_DIRECTORY "${run}" RESULT_VARIABLE status OUTPUT_VARIABLE info ERROR_VARIABLE info_errors
                TIMEOUT 120)
if(NOT status EQUAL 0 OR NOT info MATCHES "SIM-NVR-LOBBY-0001")
  fail("nvr-host info against the packaged lab site failed (${status}): ${info_errors}")
endif()
execute_process(COMMAND ${command} --version WORKING_DIRECTORY "${run}" OUTPUT_VARIABLE version_line)
if(NOT version_line MATCHES "nvr-host ${VERSION}")
  fail("nvr-host --version says '${version_line}'")
endif()

if(failures)
  message(FATAL_ERROR "check_package:${failures}")
endif()
message(STATUS "The plug-in, simulator and debug packages: files, symbols, version, exports, imports, the demo and a "
               "sample site are as expected")
