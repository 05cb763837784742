include(CMakePackageConfigHelpers)
include(GNUInstallDirs)

# The toolkit's headers get a folder of their own, since "toolkit/" and "platform/" are common names.
set(toolkit_dir ${CMAKE_INSTALL_INCLUDEDIR}/zolcloud)
set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/zolcloud)

install(TARGETS zolcloud EXPORT zolcloud
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} ${toolkit_dir})
install(FILES include/zolcloud.h TYPE INCLUDE)
install(DIRECTORY com/inc/ DESTINATION ${toolkit_dir})

install(EXPORT zolcloud NAMESPACE zolcloud:: FILE zolcloudConfig.cmake DESTINATION ${package_dir})
write_basic_package_version_file(zolcloudConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zolcloudConfigVersion.cmake DESTINATION ${package_dir})

# Relative to the file itself, so that it is right for any --prefix.
file(RELATIVE_PATH includedir_from_pc ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig
     ${CMAKE_INSTALL_FULL_INCLUDEDIR})
configure_file(cmake/zolcloud.pc.in zolcloud.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zolcloud.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
