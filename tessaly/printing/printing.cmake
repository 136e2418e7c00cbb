# The printer directory, the file store and the file-job records.
add_library(tessaly_printing STATIC
    ${CMAKE_CURRENT_LIST_DIR}/file-store.cpp
    ${CMAKE_CURRENT_LIST_DIR}/printer-directory.cpp)
target_link_libraries(tessaly_printing PUBLIC tessaly_host tessaly_http tessaly_ppd
    PRIVATE PkgConfig::UUID)
