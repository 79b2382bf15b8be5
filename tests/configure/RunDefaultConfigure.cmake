# Configures the project as a packager would, naming nothing: the build must be optimised
# (Release) and must not turn warnings into errors.
#   cmake -DSOURCE_DIR=<project> -DWORK_DIR=<scratch folder> -DGENERATOR=<generator>
#         -DCOMPILER=<C++ compiler> -P RunDefaultConfigure.cmake
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/../cmake/ScriptSteps.cmake)
require_defined(RunDefaultConfigure.cmake SOURCE_DIR WORK_DIR GENERATOR COMPILER)

file(REMOVE_RECURSE ${WORK_DIR})
run(configure ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR} -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${COMPILER} -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)
file(STRINGS ${WORK_DIR}/CMakeCache.txt build_type REGEX "^CMAKE_BUILD_TYPE:")
if(NOT build_type STREQUAL "CMAKE_BUILD_TYPE:STRING=Release")
  message(FATAL_ERROR "a configure without a build type is not optimised: ${build_type}")
endif()
file(READ ${WORK_DIR}/compile_commands.json commands)
if(commands MATCHES "-Werror")
  message(FATAL_ERROR "a packager's configure compiles with -Werror")
endif()
