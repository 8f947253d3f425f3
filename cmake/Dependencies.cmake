# All dependencies are Debian 12 packages installed by scripts/setup.sh.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenCV REQUIRED COMPONENTS core imgproc)
pkg_check_modules(LIBRAW REQUIRED IMPORTED_TARGET libraw_r)
pkg_check_modules(JXL REQUIRED IMPORTED_TARGET libjxl libjxl_threads)
pkg_check_modules(EXEMPI REQUIRED IMPORTED_TARGET exempi-2.0)
pkg_check_modules(TINYXML2 REQUIRED IMPORTED_TARGET tinyxml2)
# sd-bus, for the logind inhibitor that keeps the machine awake while a job runs.
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
find_package(JPEG REQUIRED)

add_library(qm_opencv INTERFACE)
target_include_directories(qm_opencv SYSTEM INTERFACE ${OpenCV_INCLUDE_DIRS})
target_link_libraries(qm_opencv INTERFACE ${OpenCV_LIBS})

if(QM_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(QM_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
