# tessaly_image: label pictures from web pages, their layout in printer dots,
# rendering onto the label canvas, and the image print endpoint.
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
pkg_check_modules(LIBPNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(LIBTIFF REQUIRED IMPORTED_TARGET libtiff-4)
find_package(JPEG REQUIRED)

add_library(tessaly_image STATIC
    ${CMAKE_CURRENT_LIST_DIR}/image-decoder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/image-canvas.cpp
    ${CMAKE_CURRENT_LIST_DIR}/image-png-encoder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/plugin-print-image-request.cpp
    ${CMAKE_CURRENT_LIST_DIR}/print-image-endpoint.cpp)
# The endpoint ties in the printer directory, the parameter store, the print
# core and the post-print drain; some are defined after this folder.
target_link_libraries(tessaly_image
    PUBLIC tessaly_host tessaly_http
        $<TARGET_NAME_IF_EXISTS:tessaly_ppd> $<TARGET_NAME_IF_EXISTS:tessaly_printing>
        $<TARGET_NAME_IF_EXISTS:tessaly_params>
        $<TARGET_NAME_IF_EXISTS:tessaly_printcore> $<TARGET_NAME_IF_EXISTS:tessaly_weight>
    PRIVATE PkgConfig::CAIRO PkgConfig::LIBPNG PkgConfig::LIBTIFF JPEG::JPEG)
