include(GNUInstallDirs)

# fenwyrd_man_page(page.1): the page with the version filled in, compressed as Debian keeps
# manual pages (gzip -9, no name or time stamp inside), installed in section 1.
function(fenwyrd_man_page source)
  get_filename_component(name ${source} NAME)
  set(page ${CMAKE_CURRENT_BINARY_DIR}/${name})
  configure_file(${source} ${page} @ONLY)
  find_program(FENWYRD_GZIP gzip REQUIRED)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${FENWYRD_GZIP} -9 -n -c ${page} > ${page}.gz
    DEPENDS ${page}
    VERBATIM)
  add_custom_target(man_${name} ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
