# tessaly_printing_endpoints: the routes that list printers, print files and
# describe the service. They sequence the printer directory, the file store,
# the print core bridge and the post-print drain.
add_library(tessaly_printing_endpoints STATIC ${CMAKE_CURRENT_LIST_DIR}/printer-endpoints.cpp)
target_link_libraries(tessaly_printing_endpoints
    PUBLIC tessaly_printing tessaly_printcore tessaly_weight)
