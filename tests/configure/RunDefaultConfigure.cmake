# Configures the project as a packager would, naming nothing: the build must be optimised
# (Release) and must not turn warnings into errors.
#   cmake -DSOURCE_DIR=<project> -DWORK_DIR=<scratch folder> -DGENERATOR=<generator>
#         -DCOMPILER=<C++ compiler> -P RunDefaultConfigure.cmake
cmake_minimum_required(VERSION 3.25)

foreach(name SOURCE_DIR WORK_DIR GENERATOR COMPILER)
  if(NOT DEFINED ${name})
    message(FATAL_ERROR "RunDefaultConfigure.cmake needs -D${name}=...")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR} -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${COMPILER} -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configure failed (${status}):\n${output}")
endif()
file(STRINGS ${WORK_DIR}/CMakeCache.txt build_type REGEX "^CMAKE_BUILD_TYPE:")
if(NOT build_type STREQUAL "CMAKE_BUILD_TYPE:STRING=Release")
  message(FATAL_ERROR "a configure without a build type is not optimised: ${build_type}")
endif()
file(READ ${WORK_DIR}/compile_commands.json commands)
if(commands MATCHES "-Werror")
  message(FATAL_ERROR "a packager's configure compiles with -Werror")
endif()
