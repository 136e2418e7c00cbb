add_library(tessaly_printcore STATIC
    ts-print-core-adapter-log.cpp
    ts-print-core-adapter.cpp
    print-core-bridge.cpp
    print-job.cpp
    printer-record.cpp)
target_link_libraries(tessaly_printcore PUBLIC tessaly_host tessaly_ppd)
if(TARGET tessaly_printcore_usb)
    target_link_libraries(tessaly_printcore PUBLIC tessaly_printcore_usb)
endif()
