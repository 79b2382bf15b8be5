# The installed package: the library (static, or shared with BUILD_SHARED_LIBS) with its
# public headers, the bridge executable, a CMake package `ZodidSDK` exporting
# `ZodidSDK::zodid`, and a pkg-config file `zodid.pc`.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS zodid EXPORT ZodidSDKTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/zodid DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.hpp")
if(TARGET PellmarkBrowserMCP)
  install(TARGETS PellmarkBrowserMCP RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

set(ZODID_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZodidSDK)
install(EXPORT ZodidSDKTargets NAMESPACE ZodidSDK:: DESTINATION ${ZODID_PACKAGE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/ZodidSDKConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/ZodidSDKConfig.cmake
                              INSTALL_DESTINATION ${ZODID_PACKAGE_DIR})
# Before 1.0 a minor release may break the interface: only the same minor version fits.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ZodidSDKConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ZodidSDKConfig.cmake ${PROJECT_BINARY_DIR}/ZodidSDKConfigVersion.cmake
        DESTINATION ${ZODID_PACKAGE_DIR})

# pkg-config: paths from the file's own folder, so the prefix may move as the CMake
# package may. A shared library brings simdjson, the threads and the dynamic loader's
# library itself, so a program needs them only to link statically; a static one needs
# them in every link.
set(ZODID_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE ${ZODID_PC_DIR})
  set(ZODID_PC_PREFIX ${CMAKE_INSTALL_PREFIX})  # an absolute library folder pins the prefix too
else()
  file(RELATIVE_PATH from_pc_dir /prefix/${ZODID_PC_DIR} /prefix)
  string(REGEX REPLACE "/$" "" from_pc_dir ${from_pc_dir})
  set(ZODID_PC_PREFIX "\${pcfiledir}/${from_pc_dir}")
endif()
foreach(kind INCLUDEDIR LIBDIR)
  if(IS_ABSOLUTE ${CMAKE_INSTALL_${kind}})
    set(ZODID_PC_${kind} ${CMAKE_INSTALL_${kind}})
  else()
    set(ZODID_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
set(zodid_pc_system_libs "")
if(CMAKE_USE_PTHREADS_INIT)
  set(zodid_pc_system_libs -pthread)
endif()
foreach(library ${CMAKE_DL_LIBS})
  string(APPEND zodid_pc_system_libs " -l${library}")
endforeach()
string(STRIP "${zodid_pc_system_libs}" zodid_pc_system_libs)
if(BUILD_SHARED_LIBS)
  set(ZODID_PC_REQUIRES "")
  set(ZODID_PC_LIBS "")
  set(ZODID_PC_REQUIRES_PRIVATE simdjson)
  set(ZODID_PC_LIBS_PRIVATE "${zodid_pc_system_libs}")
else()
  set(ZODID_PC_REQUIRES simdjson)
  set(ZODID_PC_LIBS "${zodid_pc_system_libs}")
  set(ZODID_PC_REQUIRES_PRIVATE "")
  set(ZODID_PC_LIBS_PRIVATE "")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/zodid.pc.in ${PROJECT_BINARY_DIR}/zodid.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zodid.pc DESTINATION ${ZODID_PC_DIR})
