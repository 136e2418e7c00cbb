# The USB private command channel: the adapter's command operation and its
# helpers, and the bridge's facade for it. The adapter's other parts, and the
# bridge's constructor and error conversion, are in tessaly_printcore; the two
# libraries link each other.
add_library(tessaly_printcore_usb STATIC
    ts-print-core-adapter-usb.cpp
    print-core-bridge-usb.cpp
    usb-device-uri.cpp
    usb-text.cpp)
target_link_libraries(tessaly_printcore_usb
    PUBLIC tessaly_host tessaly_platform_usb $<TARGET_NAME_IF_EXISTS:tessaly_printcore>
    PRIVATE PkgConfig::URIPARSER)
