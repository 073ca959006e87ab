/*
 * Checks that TraceThread names its thread, runs the body, and both reports and rethrows an
 * exception that leaves it, and checks the report text FormatExceptionReport builds. Each worker
 * passes its results back through captured locals. They are read only after join, which orders the
 * accesses, so no lock is needed.
 */
#include <util/thread.h>

#include <util/exception.h>
#include <util/threadnames.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>

TEST(TraceThreadTests, NamesThreadAndRunsBody)
{
    std::string seen_name;
    bool ran{false};
    std::thread t([&] {
        util::TraceThread("tracetest", [&] {
            ran = true;
            seen_name = util::GetInternalThreadName();
        });
    });
    t.join();
    EXPECT_TRUE(ran);
    EXPECT_EQ(seen_name, "tracetest");
}

TEST(TraceThreadTests, ReportsAndRethrows)
{
    std::exception_ptr caught;
    testing::internal::CaptureStderr();
    std::thread t([&] {
        // An exception that left the std::thread function would call std::terminate, so it is
        // stored here for the main thread.
        try {
            util::TraceThread("failing", [] { throw std::runtime_error("broken pipe dream"); });
        } catch (...) {
            caught = std::current_exception();
        }
    });
    t.join();
    const std::string err{testing::internal::GetCapturedStderr()};
    // Rethrowing a null exception_ptr is undefined, so the test must stop here if nothing was
    // caught.
    ASSERT_TRUE(caught);
    EXPECT_THROW(std::rethrow_exception(caught), std::runtime_error);
    const std::string program{program_invocation_short_name};
    EXPECT_NE(err.find("\n\n************************\nEXCEPTION: std::runtime_error       \nbroken pipe dream       \n" + program + " in failing       \n"), std::string::npos) << err;
}

TEST(ExceptionReportTests, Format)
{
    const std::string program{program_invocation_short_name};
    const std::logic_error e{"bad state"};
    EXPECT_EQ(FormatExceptionReport(&e, "AppInit()"),
              "EXCEPTION: std::logic_error       \nbad state       \n" + program + " in AppInit()       \n");
    EXPECT_EQ(FormatExceptionReport(nullptr, "Runaway exception"),
              "UNKNOWN EXCEPTION       \n" + program + " in Runaway exception       \n");
}
