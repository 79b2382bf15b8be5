# Installs the project into a fresh prefix, checks what landed there, then configures,
# builds and runs the consumer project beside this script against that prefix alone.
#   cmake -DSOURCE_DIR=<project> -DBUILD_DIR=<its build> -DWORK_DIR=<scratch folder>
#         -DGENERATOR=<generator> -DFAKE_APP_SERVER=<scripted agent> -P RunConsumer.cmake
cmake_minimum_required(VERSION 3.25)

foreach(name SOURCE_DIR BUILD_DIR WORK_DIR GENERATOR FAKE_APP_SERVER)
  if(NOT DEFINED ${name})
    message(FATAL_ERROR "RunConsumer.cmake needs -D${name}=...")
  endif()
endforeach()

function(run step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${step} failed (${status}):\n${output}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# Every public header is installed.
file(GLOB_RECURSE headers RELATIVE ${SOURCE_DIR}/include ${SOURCE_DIR}/include/zodid/*.hpp)
foreach(header ${headers})
  if(NOT EXISTS ${prefix}/include/${header})
    message(FATAL_ERROR "public header not installed: include/${header}")
  endif()
endforeach()

# Nothing else but the library, the bridge and the package files; installed headers
# include only each other and the system's; no text names this machine's folders.
file(GLOB_RECURSE installed RELATIVE ${prefix} ${prefix}/*)
foreach(file ${installed})
  if(file MATCHES "^include/zodid/.+\\.hpp$")
    file(STRINGS ${prefix}/${file} includes REGEX "^[ \t]*#[ \t]*include")
    foreach(line ${includes})
      if(line MATCHES "simdjson")
        message(FATAL_ERROR "${file} includes a private dependency: ${line}")
      elseif(line MATCHES "include[ \t]*\"([^\"]+)\"" AND NOT EXISTS ${prefix}/include/${CMAKE_MATCH_1})
        message(FATAL_ERROR "${file} includes a header that is not installed: ${line}")
      endif()
    endforeach()
  elseif(NOT file MATCHES "^bin/PellmarkBrowserMCP$"
         AND NOT file MATCHES "^lib[^/]*/([^/]+/)?libzodid\\.a$"
         AND NOT file MATCHES "^lib[^/]*/([^/]+/)?cmake/ZodidSDK/ZodidSDK[A-Za-z-]*\\.cmake$")
    message(FATAL_ERROR "unexpected installed file: ${file}")
  endif()
  if(file MATCHES "\\.(hpp|cmake)$")
    file(READ ${prefix}/${file} text)
    foreach(folder ${SOURCE_DIR} ${BUILD_DIR})
      string(FIND "${text}" "${folder}" found)
      if(NOT found EQUAL -1)
        message(FATAL_ERROR "${file} names a build-machine path: ${folder}")
      endif()
    endforeach()
  endif()
endforeach()

# The consumer knows only the prefix, and must find the package there.
run("configure" ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix})
file(STRINGS ${WORK_DIR}/build/CMakeCache.txt found REGEX "^ZodidSDK_DIR:")
string(FIND "${found}" "=${prefix}/" position)
if(position EQUAL -1)
  message(FATAL_ERROR "the consumer found another package: ${found}")
endif()
run("build" ${CMAKE_COMMAND} --build ${WORK_DIR}/build -j 2)
run("run" ${CMAKE_COMMAND} -E env FAKE_APP_SERVER_SCENARIO=${CMAKE_CURRENT_LIST_DIR}/scenario.json
    ${WORK_DIR}/build/zodid_consumer ${FAKE_APP_SERVER})
if(NOT output STREQUAL "models: m1\n")
  message(FATAL_ERROR "unexpected consumer output:\n${output}")
endif()
