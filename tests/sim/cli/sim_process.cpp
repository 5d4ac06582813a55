/*
 * Starts the simulator as a child and reads its start-up lines in the constructor, which blocks
 * until the ports line arrives.
 */
#include "sim_process.h"

QString sim_program()
{
    return QStringLiteral(K3916_SIM);
}

SimProcess::SimProcess(const QStringList& args)
{
    process_.start(sim_program(), args);
    // It prints every path, then the K3916_EXTRA_PORTS= line, and waits.
    while (extra_ports_.isEmpty() && (process_.canReadLine() || process_.waitForReadyRead(5000))) {
        while (extra_ports_.isEmpty() && process_.canReadLine()) {
            const QString line = QString::fromUtf8(process_.readLine()).trimmed();
            // The prefix is 18 characters; an empty value keeps the loops reading until output
            // stops for 5 seconds or the child ends.
            if (line.startsWith("K3916_EXTRA_PORTS="))
                extra_ports_ = line.mid(18);
            else
                paths_ << line;
        }
    }
}

SimProcess::~SimProcess()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        process_.waitForFinished(5000);
    }
}

bool SimProcess::ended_with(int code)
{
    // waitForFinished() returns false for a process already finished, so the state is checked
    // first.
    const bool ended = process_.state() == QProcess::NotRunning || process_.waitForFinished(5000);
    return ended && process_.exitStatus() == QProcess::NormalExit &&
           process_.exitCode() == code;
}
