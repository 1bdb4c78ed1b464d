#pragma once

// A program a test starts, watched for the test's whole scope: its standard error goes to a file
// of its own (standard output stays with the process), and the program is ended if it still runs
// when the test leaves the scope, as an assertion that fails does. When the test has failed, or
// the program's output holds a sanitizer's report, that output is printed: an abort or a report
// of a child is otherwise lost with the pipe.

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryFile>

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <string>
#include <utility>

namespace quintrel::testing {

class ChildProgramGuard {
public:
    // Before the process starts: a channel mode set after this must not merge the channels.
    explicit ChildProgramGuard(QProcess &process, std::string name = "the program")
        : m_process(process)
        , m_name(std::move(name))
    {
        m_errors.setAutoRemove(true);
        if (m_errors.open()) {
            m_process.setProcessChannelMode(QProcess::SeparateChannels);
            m_process.setStandardErrorFile(m_errors.fileName(), QIODevice::Append);
        }
    }
    ~ChildProgramGuard()
    {
        if (m_process.state() != QProcess::NotRunning)
            stop();
        const QByteArray errors = standardError();
        if (holdsSanitizerReport(errors))
            ADD_FAILURE() << m_name << " reported a sanitizer error (its standard error follows)";
        if (::testing::Test::HasFailure())
            print(errors);
    }
    ChildProgramGuard(const ChildProgramGuard &) = delete;
    ChildProgramGuard &operator=(const ChildProgramGuard &) = delete;

    // What the program has written to its standard error so far.
    QByteArray standardError() const
    {
        QFile file(m_errors.fileName());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    static bool holdsSanitizerReport(const QByteArray &errors)
    {
        for (const char *mark : {"runtime error: ", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                 "SUMMARY: AddressSanitizer", "SUMMARY: UndefinedBehaviorSanitizer"})
            if (errors.contains(mark))
                return true;
        return false;
    }

    // A program that went already has no process id: kill(0) would end this test's whole group.
    // One that does not end when asked is killed, so that no failure leaves it behind.
    void stop()
    {
        if (m_process.processId() > 0)
            ::kill(static_cast<pid_t>(m_process.processId()), SIGTERM);
        if (!m_process.waitForFinished(20'000) && m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10'000);
        }
    }

    void print(const QByteArray &errors) const
    {
        // A long run's output is cut from its start: a report or an abort comes at its end.
        constexpr qsizetype kShown = 200'000;
        std::cout << "---- standard error of " << m_name << " (" << errors.size() << " bytes"
                  << (errors.size() > kShown ? ", the last part" : "") << ") ----\n"
                  << errors.right(kShown).toStdString() << "\n---- end of " << m_name << "'s standard error ----"
                  << std::endl;
    }

    QProcess &m_process;
    std::string m_name;
    QTemporaryFile m_errors;
};

} // namespace quintrel::testing
