# Call-stack tracing, symbol and string tables and the event tracker.
list(APPEND KIT_SYSTEM_SOURCES
  qxStringTable.cpp
  qxCallStackTable.cpp
  qxSymbolTable.cpp
  qxCallStackTracer.cpp
  qxStackWalk.cpp
  qxLocationTable.cpp
  qxEventTracker.cpp
)
# The event tracker skips a counted number of frames of the recording path:
# no call there may become a jump that takes its caller's frame away.
get_filename_component(kit_object_dir ${CMAKE_CURRENT_SOURCE_DIR}/../object ABSOLUTE)
set_source_files_properties(qxMemory.cpp qxMemoryPool.cpp qxEventTracker.cpp ${kit_object_dir}/qxObject.cpp
  PROPERTIES COMPILE_OPTIONS -fno-optimize-sibling-calls)
