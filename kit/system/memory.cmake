# The memory interface and the pool registry.
list(APPEND KIT_SYSTEM_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/qxMemory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qxMemoryPool.cpp
)
