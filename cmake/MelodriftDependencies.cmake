# Debian's libraries, found through pkg-config as imported targets (PkgConfig::<Name>).

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(Sqlite3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(Zlib REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(Jpeg REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(Plist REQUIRED IMPORTED_TARGET libplist-2.0)
pkg_check_modules(Pugixml REQUIRED IMPORTED_TARGET pugixml)
pkg_check_modules(Libzip REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(Taglib REQUIRED IMPORTED_TARGET taglib)

if(MELODRIFT_GUI)
    pkg_check_modules(Exif REQUIRED IMPORTED_TARGET libexif)
    if(MELODRIFT_TESTS)
        find_package(Qt6 REQUIRED QUIET COMPONENTS Widgets Svg Test)
    else()
        find_package(Qt6 REQUIRED QUIET COMPONENTS Widgets Svg)
    endif()
endif()

if(MELODRIFT_TESTS)
    find_package(GTest REQUIRED)
    include(GoogleTest)
endif()
