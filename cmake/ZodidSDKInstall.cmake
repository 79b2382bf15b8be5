# The installed package: the static library with its public headers, the bridge
# executable, and a CMake package `ZodidSDK` exporting `ZodidSDK::zodid`.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS zodid EXPORT ZodidSDKTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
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
