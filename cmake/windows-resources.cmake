# Windows only: the event log's message table compiled into morvane.exe.
if(NOT WIN32)
  return()
endif()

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
