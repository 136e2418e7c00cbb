# The file-job records, the file store and the printer directory.
tessaly_add_test(printing_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/file-store-test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/printer-directory-test.cpp
    LIBS tessaly_printing)
