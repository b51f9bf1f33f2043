# Kit core start-up and shut-down.
list(APPEND KIT_OBJECT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/qxCore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qxCoreServices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qxCorePools.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qxCoreEventTracking.cpp
)
