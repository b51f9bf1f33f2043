# The utility library: value objects, histograms, statistics, random numbers,
# quantisation, vector text and data pumps.
list(APPEND KIT_OBJECT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/qxDataPump.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qxUtility.cpp
)
