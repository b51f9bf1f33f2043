# Compound fields, contexts, the core class catalogue, qxb files and the resource manager.
list(APPEND KIT_OBJECT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/qxCompoundMetaField.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qxContext.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qxCoreClasses.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qxDirectory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qxErrorHandler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qxMemoryFileEntry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qxQXBFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qxResource.cpp
)
