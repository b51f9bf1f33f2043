# Enumerations, typed meta fields, data lists and object lists.
list(APPEND KIT_OBJECT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/qxNumberText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qxCoreEnums.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qxTypedMetaFields.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qxDataList.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qxStringRefList.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qxObjectList.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qxObjectStringMap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qxDependencyOrderedList.cpp
)
