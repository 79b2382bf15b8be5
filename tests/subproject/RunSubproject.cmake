# Configures the project beside this script, which pulls the SDK into its own build, and
# checks that the SDK's build files name only the SDK's own folders, that the parent's
# build compiles the library alone, and that the SDK imposes neither -Werror nor a build
# type on its parent. (Building it takes minutes and shows nothing these do not.)
#   cmake -DSOURCE_DIR=<project> -DWORK_DIR=<scratch folder> -DGENERATOR=<generator>
#         -DCOMPILER=<C++ compiler> -P RunSubproject.cmake
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/../cmake/ScriptSteps.cmake)
require_defined(RunSubproject.cmake SOURCE_DIR WORK_DIR GENERATOR COMPILER)

# Inside another project CMAKE_SOURCE_DIR and CMAKE_BINARY_DIR are that project's folders.
# (The standalone projects under tests/ and examples/ are top-level wherever they build.)
file(GLOB build_files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/CMakeLists.txt ${SOURCE_DIR}/cmake/*.cmake)
foreach(folder src tests bench examples)
  file(GLOB_RECURSE found RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${folder}/CMakeLists.txt)
  list(APPEND build_files ${found})
endforeach()
foreach(file ${build_files})
  if(file MATCHES "^tests/(consumer|subproject)/")
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${file} lines REGEX "CMAKE_(SOURCE|BINARY)_DIR")
  foreach(line ${lines})
    message(FATAL_ERROR "${file} names its parent's folder where it means its own:\n  ${line}")
  endforeach()
endforeach()

set(build ${WORK_DIR}/build)
file(REMOVE_RECURSE ${WORK_DIR})
run("configure" ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR} -B ${build} -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${COMPILER} -DZODID_SOURCE_DIR=${SOURCE_DIR})
file(STRINGS ${build}/CMakeCache.txt build_type REGEX "^CMAKE_BUILD_TYPE:")
if(NOT build_type MATCHES "=$")
  message(FATAL_ERROR "the SDK set its parent's build type: ${build_type}")
endif()

# What the parent's build compiles: its own program and the library's sources, nothing
# else, and nothing with -Werror.
file(READ ${build}/compile_commands.json commands)
string(JSON count LENGTH "${commands}")
math(EXPR last "${count} - 1")
foreach(index RANGE ${last})
  string(JSON file GET "${commands}" ${index} file)
  string(JSON command GET "${commands}" ${index} command)
  cmake_path(RELATIVE_PATH file BASE_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE shown)
  if(NOT shown MATCHES "^(src/zodid/[^/]+/[^/]+\\.cpp|tests/consumer/consumer\\.cpp)$")
    message(FATAL_ERROR "the parent's build compiles ${file}")
  endif()
  if(command MATCHES "-Werror")
    message(FATAL_ERROR "the SDK compiles ${shown} with -Werror in its parent's build")
  endif()
endforeach()
