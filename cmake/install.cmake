# Install rules: the programs, their manual pages, and for the window its
# desktop entry, AppStream metainfo and icons. Included once every program's
# target exists; a program this build does not make is left out.
include(GNUInstallDirs)

set(TAVREL_APP_ID org.tavrel.tavrel)
set(TAVREL_DATA_DIR ${PROJECT_SOURCE_DIR}/data)

set(tavrel_programs tavrel-device)
if(TARGET tavrel)
  list(APPEND tavrel_programs tavrel)
endif()
if(TARGET tavrel-cli)
  list(APPEND tavrel_programs tavrel-cli)
endif()
install(TARGETS ${tavrel_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The rights helper, where the programs look for it (netprep::InstalledPath);
# its group, mode and capability come from the package's postinst.
if(TARGET tavrel-netprep)
  install(TARGETS tavrel-netprep RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/tavrel)
endif()

# Manual pages and the change log, compressed as Debian keeps them: gzip -9,
# without a name or time stamp, so that every build gives the same bytes.
find_program(TAVREL_GZIP gzip REQUIRED)
set(tavrel_gzipped)
function(tavrel_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${TAVREL_GZIP} -9nc ${source} > ${output}
    DEPENDS ${source}
    VERBATIM)
  set(tavrel_gzipped ${tavrel_gzipped} ${output} PARENT_SCOPE)
endfunction()

# The pages carry the project's version.
foreach(program ${tavrel_programs})
  configure_file(${TAVREL_DATA_DIR}/man/${program}.1 ${CMAKE_BINARY_DIR}/data/man/${program}.1 @ONLY)
  tavrel_gzip(${CMAKE_BINARY_DIR}/data/man/${program}.1 ${CMAKE_BINARY_DIR}/data/man/${program}.1.gz)
  install(FILES ${CMAKE_BINARY_DIR}/data/man/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
tavrel_gzip(${TAVREL_DATA_DIR}/changelog ${CMAKE_BINARY_DIR}/data/changelog.gz)
add_custom_target(tavrel_gzipped_files ALL DEPENDS ${tavrel_gzipped})

install(FILES ${CMAKE_BINARY_DIR}/data/changelog.gz ${TAVREL_DATA_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(TARGET tavrel)
  install(FILES ${TAVREL_DATA_DIR}/${TAVREL_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${TAVREL_DATA_DIR}/${TAVREL_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  # Drawn at build time (tools/icons).
  install(DIRECTORY ${TAVREL_ICON_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
endif()

# tavrel-cli serve as a system service: installed, not enabled (the package
# runs no maintainer script that would enable or start it).
if(TARGET tavrel-cli)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_get_variable(TAVREL_SYSTEMD_UNIT_DIR systemd systemdsystemunitdir)
  endif()
  if(NOT TAVREL_SYSTEMD_UNIT_DIR)
    set(TAVREL_SYSTEMD_UNIT_DIR /lib/systemd/system)
  endif()
  set(TAVREL_CLI_PATH ${CMAKE_INSTALL_FULL_BINDIR}/tavrel-cli)
  configure_file(${TAVREL_DATA_DIR}/systemd/tavrel-serve.service ${CMAKE_BINARY_DIR}/data/systemd/tavrel-serve.service @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/data/systemd/tavrel-serve.service DESTINATION ${TAVREL_SYSTEMD_UNIT_DIR})
  # Prometheus rules for serve's metrics, with example configurations of a
  # site's Prometheus, a central one and Alertmanager.
  install(FILES ${TAVREL_DATA_DIR}/prometheus/tavrel-rules.yml ${TAVREL_DATA_DIR}/prometheus/prometheus.yml
                ${TAVREL_DATA_DIR}/prometheus/federation.yml ${TAVREL_DATA_DIR}/prometheus/alertmanager.yml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/tavrel/prometheus)
endif()
