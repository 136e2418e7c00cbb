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
    ${CMAKE_CURRENT_LIST_DIR}/plugin-print-image-request.cpp)
target_link_libraries(tessaly_image
    PUBLIC tessaly_host tessaly_http
    PRIVATE PkgConfig::CAIRO PkgConfig::LIBPNG PkgConfig::LIBTIFF JPEG::JPEG)
