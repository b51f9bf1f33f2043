# Strings, meta objects, the base object and meta fields.
list(APPEND KIT_OBJECT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/qxInternalObjectList.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qxMetaEnum.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qxMetaField.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qxMetaObject.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qxMetaRegistry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qxNamedObject.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qxObject.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qxStringObj.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qxStringPool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qxContext.cpp
)
