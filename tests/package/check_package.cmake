# Checks a release package as an integrator receives it: its files, the stripped binaries with their
# symbols beside them, the DLL's version resource, the plug-in's export and import tables, and that the
# packaged nvr-host runs its demo against the packaged simulator from the package's own folder.
#
#   cmake -DPACKAGE=<zip or tar.gz> -DFORMAT=pe|elf -DVERSION=<x.y.z> -DSOURCE_DIR=<project>
#         -DOBJDUMP=<objdump> -DEXPORT_COUNT=<n> [-DNM=<nm>] [-DSTRINGS=<strings>] [-DWINE=<wine64>]
#         -P check_package.cmake

cmake_minimum_required(VERSION 3.25)

foreach(required PACKAGE FORMAT VERSION SOURCE_DIR OBJDUMP EXPORT_COUNT)
  if(NOT DEFINED ${required} OR "${${required}}" STREQUAL "")
    message(FATAL_ERROR "check_package: -D${required}=... is missing")
  endif()
endforeach()

get_filename_component(package_name "${PACKAGE}" NAME)
string(REGEX REPLACE "\\.(zip|tar\\.gz)$" "" top "${package_name}")
set(unpacked "${CMAKE_CURRENT_BINARY_DIR}/package-check")
file(REMOVE_RECURSE "${unpacked}")
file(MAKE_DIRECTORY "${unpacked}")
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf "${PACKAGE}" WORKING_DIRECTORY "${unpacked}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "check_package: cannot unpack ${PACKAGE}")
endif()
set(root "${unpacked}/${top}")

set(failures "")
macro(fail text)
  string(APPEND failures "\n  ${text}")
endmacro()

if(FORMAT STREQUAL "pe")
  set(plugin bin/nvr_adapter.dll)
  set(vendor HCNetSDK.dll)
  set(host bin/nvr-host.exe)
  set(binaries ${plugin} bin/HCNetSDK.dll ${host})
  set(expected_files README.txt include/nvr_adapter.h ${binaries})
else()
  set(plugin lib/libnvr_adapter.so.${VERSION})
  set(vendor libhcnetsdk.so)
  set(host bin/nvr-host)
  set(binaries ${plugin} lib/libhcnetsdk.so ${host})
  set(expected_files README.txt include/nvr_adapter.h lib/libnvr_adapter.so lib/libnvr_adapter.so.1 ${binaries})
endif()
foreach(file IN LISTS expected_files)
  if(NOT EXISTS "${root}/${file}")
    fail("missing ${file}")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "check_package: ${package_name}:${failures}")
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

# Each binary is stripped, links to its symbol file, and that file holds the debug information.
foreach(binary IN LISTS binaries)
  section_names("${root}/${binary}" sections)
  if(".debug_info" IN_LIST sections)
    fail("${binary} is not stripped")
  endif()
  if(NOT ".gnu_debuglink" IN_LIST sections)
    fail("${binary} has no link to its symbols")
  endif()
  if(NOT EXISTS "${root}/${binary}.debug")
    fail("${binary}.debug is missing")
  else()
    section_names("${root}/${binary}.debug" debug_sections)
    if(NOT ".debug_info" IN_LIST debug_sections)
      fail("${binary}.debug holds no debug information")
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

# The packaged console, run from a folder of its own, finds the plug-in and the simulator in the
# package by itself.
set(run "${unpacked}/run")
file(MAKE_DIRECTORY "${run}")
set(command "${root}/${host}")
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
execute_process(COMMAND ${command} --version WORKING_DIRECTORY "${run}" OUTPUT_VARIABLE version_line)
if(NOT version_line MATCHES "nvr-host ${VERSION}")
  fail("nvr-host --version says '${version_line}'")
endif()

if(failures)
  message(FATAL_ERROR "check_package: ${package_name}:${failures}")
endif()
message(STATUS "${package_name}: files, symbols, version, exports, imports and the packaged demo are as expected")
