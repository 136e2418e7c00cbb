# The printing adapter and the bridge: against a private scheduler, and with a
# fake printing core for the answers a scheduler cannot give.
tessaly_add_test(printcore_tests
    SOURCES
        ts-print-core-adapter-test.cpp
        ts-print-core-adapter-rules-test.cpp
        print-core-bridge-test.cpp
        print-job-test.cpp
    LIBS tessaly_printcore tessaly_platform_cups)
