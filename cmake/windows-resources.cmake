# Windows only: the event log's message table compiled into morvane.exe, and
# the Windows Installer package (target "msi"), built on Linux with wixl
# into ${CMAKE_BINARY_DIR}/morvane-<version>-x64.msi.
if(NOT WIN32)
  return()
endif()

# The sample configuration that the package installs beside the executable.
set(MORVANE_WINDOWS_REG_SAMPLE ${PROJECT_SOURCE_DIR}/examples/morvane-windows.reg)
set(MORVANE_WINDOWS_INSTALL_TEXT
    ${PROJECT_SOURCE_DIR}/examples/INSTALL-windows.txt)

# --- Message table ----------------------------------------------------------
# windmc turns the .mc into a header of event IDs (used by the event log
# code), a .rc and the binary table that the .rc names; windres links the
# table into the executable, the file that the event source's
# EventMessageFile names.
enable_language(RC)
find_program(MORVANE_WINDMC NAMES ${MORVANE_MINGW_PREFIX}-windmc windmc
             REQUIRED)
set(messages_dir ${CMAKE_BINARY_DIR}/event-messages)
set(messages_mc ${PROJECT_SOURCE_DIR}/src/platform/win32/event_messages.mc)
add_custom_command(
  OUTPUT ${messages_dir}/event_messages.h ${messages_dir}/event_messages.rc
         ${messages_dir}/MSG00409.bin
  COMMAND ${CMAKE_COMMAND} -E make_directory ${messages_dir}
  COMMAND ${MORVANE_WINDMC} -h ${messages_dir} -r ${messages_dir}
          ${messages_mc}
  DEPENDS ${messages_mc}
  COMMENT "Compiling the event message table"
  VERBATIM)
target_sources(morvane_platform PRIVATE ${messages_dir}/event_messages.h)
target_include_directories(morvane_platform PUBLIC ${messages_dir})
target_sources(morvane PRIVATE ${messages_dir}/event_messages.rc)
set_source_files_properties(${messages_dir}/event_messages.rc PROPERTIES
                            OBJECT_DEPENDS ${messages_dir}/MSG00409.bin)

# --- Windows Installer package ----------------------------------------------
# wixl (msitools) writes every string in the code page that
# WINDOWS_LANGUAGE names and leaves the database's code page neutral; the
# service's display name is Cyrillic, so the strings are written in 1251 and
# msibuild then records 1251 as the database's code page, which makes
# Windows Installer read them right on any system.
find_program(MORVANE_WIXL wixl)
find_program(MORVANE_MSIBUILD msibuild)
find_program(MORVANE_MSIINFO msiinfo)
set(MORVANE_MSI ${CMAKE_BINARY_DIR}/morvane-${PROJECT_VERSION}-x64.msi)
if(MORVANE_WIXL AND MORVANE_MSIBUILD AND MORVANE_MSIINFO)
  set(msi_source_wxs ${PROJECT_SOURCE_DIR}/packaging/windows/morvane.wxs)
  # wixl takes the source without the component conditions and permanent
  # flags it can't read; cmake/wixl-conditions.cmake writes them into the
  # package afterwards.
  set(msi_wxs ${CMAKE_BINARY_DIR}/msi-source/morvane.wxs)
  set(msi_conditions ${CMAKE_BINARY_DIR}/msi-source/conditions.txt)
  set(msi_conditions_script ${PROJECT_SOURCE_DIR}/cmake/wixl-conditions.cmake)
  add_custom_command(
    OUTPUT ${msi_wxs} ${msi_conditions}
    COMMAND ${CMAKE_COMMAND} -DMODE=strip -DIN=${msi_source_wxs}
            -DOUT=${msi_wxs} -DLIST=${msi_conditions}
            -P ${msi_conditions_script}
    DEPENDS ${msi_source_wxs} ${msi_conditions_script}
    VERBATIM)
  set(msi_codepage ${CMAKE_BINARY_DIR}/msi/_ForceCodepage.idt)
  file(WRITE ${msi_codepage} "\r\n\r\n1251\t_ForceCodepage\r\n")
  get_filename_component(reg_sample_name ${MORVANE_WINDOWS_REG_SAMPLE} NAME)
  # wixl takes its files by paths relative to where it runs, so they are
  # staged in one folder: the executable without its debugging
  # information (as in the .zip), the sample and the install text.
  set(msi_stage ${CMAKE_BINARY_DIR}/msi)
  set(msi_files ${msi_stage}/morvane.exe ${msi_stage}/${reg_sample_name}
                ${msi_stage}/INSTALL-windows.txt)
  add_custom_command(
    OUTPUT ${msi_files}
    COMMAND ${CMAKE_STRIP} -o ${msi_stage}/morvane.exe $<TARGET_FILE:morvane>
    COMMAND ${CMAKE_COMMAND} -E copy ${MORVANE_WINDOWS_REG_SAMPLE}
            ${msi_stage}/${reg_sample_name}
    COMMAND ${CMAKE_COMMAND} -E copy ${MORVANE_WINDOWS_INSTALL_TEXT}
            ${msi_stage}/INSTALL-windows.txt
    DEPENDS morvane ${MORVANE_WINDOWS_REG_SAMPLE}
            ${MORVANE_WINDOWS_INSTALL_TEXT}
    VERBATIM)

  function(morvane_msi output version)
    get_filename_component(output_dir ${output} DIRECTORY)
    add_custom_command(
      OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${output_dir}
      COMMAND ${CMAKE_COMMAND} -E rm -f ${output}
      COMMAND ${CMAKE_COMMAND} -E env WINDOWS_LANGUAGE=ru
              ${MORVANE_WIXL} --arch x64 --output ${output}
              --define Version=${version}
              --define RegSampleName=${reg_sample_name} ${msi_wxs}
      COMMAND ${CMAKE_COMMAND} -E env WINDOWS_LANGUAGE=ru
              ${MORVANE_MSIBUILD} ${output} -i ${msi_codepage}
      COMMAND ${CMAKE_COMMAND} -DMODE=apply -DMSI=${output}
              -DLIST=${msi_conditions} -DMSIINFO=${MORVANE_MSIINFO}
              -DMSIBUILD=${MORVANE_MSIBUILD} -DWORK=${output_dir}/msi-tables
              -P ${msi_conditions_script}
      WORKING_DIRECTORY ${msi_stage}
      DEPENDS ${msi_files} ${msi_wxs} ${msi_conditions} ${msi_conditions_script}
      COMMENT "Building ${output}"
      VERBATIM)
  endfunction()

  morvane_msi(${MORVANE_MSI} ${PROJECT_VERSION})
  add_custom_target(msi DEPENDS ${MORVANE_MSI})

  # The same package one patch version later, for the test of an upgrade in
  # place (tests/e2e/wine_msi.sh); never shipped.
  math(EXPR next_patch "${PROJECT_VERSION_PATCH} + 1")
  set(next_version
      ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${next_patch})
  set(next_msi ${CMAKE_BINARY_DIR}/msi-next/morvane-${next_version}-x64.msi)
  morvane_msi(${next_msi} ${next_version})
  add_custom_target(msi-next DEPENDS ${next_msi})
else()
  foreach(target msi msi-next)
    add_custom_target(${target}
      COMMAND ${CMAKE_COMMAND} -E echo
              "The MSI needs wixl, msibuild and msiinfo (Debian: apt-get install wixl msitools)."
      COMMAND ${CMAKE_COMMAND} -E false
      VERBATIM)
  endforeach()
endif()
