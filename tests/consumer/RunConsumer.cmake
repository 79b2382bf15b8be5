# Installs the project into a fresh prefix, checks what landed there, then, with each
# compiler, configures, builds and runs the consumer project beside this script against
# that prefix alone; builds and runs the same program with the flags of `pkg-config
# --cflags --libs zodid`; and runs the installed bridge.
#   cmake -DSOURCE_DIR=<project> -DBUILD_DIR=<its build> -DWORK_DIR=<scratch folder>
#         -DGENERATOR=<generator> -DCOMPILERS=<C++ compilers, comma-separated>
#         -DFAKE_APP_SERVER=<scripted agent>
#         -P RunConsumer.cmake
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/../cmake/ScriptSteps.cmake)
require_defined(RunConsumer.cmake SOURCE_DIR BUILD_DIR WORK_DIR GENERATOR COMPILERS FAKE_APP_SERVER)

function(expect_models step)
  run("${step}" ${CMAKE_COMMAND} -E env FAKE_APP_SERVER_SCENARIO=${CMAKE_CURRENT_LIST_DIR}/scenario.json
      ${ARGN} ${FAKE_APP_SERVER})
  if(NOT output STREQUAL "models: m1\n")
    message(FATAL_ERROR "${step}: unexpected consumer output:\n${output}")
  endif()
endfunction()

string(REPLACE "," ";" COMPILERS "${COMPILERS}")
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
set(pc_file "")
set(library_dir "")
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${prefix} ${prefix}/*)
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
  elseif(file MATCHES "^(lib[^/]*(/[^/]+)?)/libzodid\\.(a|so(\\.[0-9.]+)?)$")
    set(library_dir ${prefix}/${CMAKE_MATCH_1})
  elseif(file MATCHES "^lib[^/]*/([^/]+/)?pkgconfig/zodid\\.pc$")
    set(pc_file ${prefix}/${file})
  elseif(NOT file MATCHES "^bin/PellmarkBrowserMCP$"
         AND NOT file MATCHES "^lib[^/]*/([^/]+/)?cmake/ZodidSDK/ZodidSDK[A-Za-z-]*\\.cmake$")
    message(FATAL_ERROR "unexpected installed file: ${file}")
  endif()
  if(file MATCHES "\\.(hpp|cmake|pc)$")
    file(READ ${prefix}/${file} text)
    foreach(folder ${SOURCE_DIR} ${BUILD_DIR})
      string(FIND "${text}" "${folder}" found)
      if(NOT found EQUAL -1)
        message(FATAL_ERROR "${file} names a build-machine path: ${folder}")
      endif()
    endforeach()
  endif()
endforeach()
if(NOT library_dir OR NOT pc_file)
  message(FATAL_ERROR "the library or zodid.pc is not installed:\n${installed}")
endif()

# The consumer knows only the prefix, and must find the package there. The first
# compiler's build is the one whose program runs.
set(index 0)
foreach(compiler ${COMPILERS})
  set(build ${WORK_DIR}/build-${index})
  run("configure with ${compiler}" ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR} -B ${build} -G ${GENERATOR}
      -DCMAKE_CXX_COMPILER=${compiler} -DCMAKE_PREFIX_PATH=${prefix})
  file(STRINGS ${build}/CMakeCache.txt found REGEX "^ZodidSDK_DIR:")
  string(FIND "${found}" "=${prefix}/" position)
  if(position EQUAL -1)
    message(FATAL_ERROR "the consumer found another package: ${found}")
  endif()
  run("build with ${compiler}" ${CMAKE_COMMAND} --build ${build} -j 2)
  if(index EQUAL 0)
    expect_models("run" ${build}/zodid_consumer)
  endif()
  math(EXPR index "${index} + 1")
endforeach()

# The same program built with pkg-config's flags alone (beside the system's own .pc
# files, where simdjson's is).
list(GET COMPILERS 0 compiler)
get_filename_component(pc_dir ${pc_file} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
run("pkg-config" pkg-config --cflags --libs zodid)
string(STRIP "${output}" pc_flags)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
run("build with pkg-config's flags" ${compiler} -std=c++20 ${CMAKE_CURRENT_LIST_DIR}/consumer.cpp ${pc_flags}
    -o ${WORK_DIR}/zodid_pkgconfig_consumer)
# A shared libzodid outside the system folders is found as any such program finds it.
expect_models("run the pkg-config build" LD_LIBRARY_PATH=${library_dir} ${WORK_DIR}/zodid_pkgconfig_consumer)

# The installed bridge starts (a shared library found from its own folder) and asks for
# its first variable.
if(EXISTS ${prefix}/bin/PellmarkBrowserMCP)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=VELQUIST_BROWSER_SOCKET ${prefix}/bin/PellmarkBrowserMCP
    INPUT_FILE /dev/null RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(status EQUAL 0 OR NOT output MATCHES "VELQUIST_BROWSER_SOCKET")
    message(FATAL_ERROR "the installed bridge (${status}) did not ask for its socket:\n${output}")
  endif()
endif()
