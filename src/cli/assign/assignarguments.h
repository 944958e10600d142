// The command line of `tavrel-cli assign`: --mac, --ip, --mask, --gateway,
// and the shared --timeout and --plan (given, the word is assign --plan:
// PlanArguments).
#pragma once

#include "assign/assignoptions.h"
#include "common/commandarguments.h"

class AssignArguments final : public CommandArguments {
public:
    QString Word() const override { return QStringLiteral("assign"); }
    QString Summary() const override;
    QString ExitStatusHelp() const override;
    QList<QCommandLineOption> Options() const override;
    std::optional<QString> CheckText(const SharedArguments& line) override;
    // Whether a device can use the settings needs the loopback subnets.
    std::optional<QString> CheckOnMachine(const SharedArguments& line,
                                          const std::vector<platform::Interface>& interfaces) override;

    const AssignOptions& Parsed() const { return m_options; }

private:
    const QCommandLineOption m_mac{QStringLiteral("mac"),
                                   QStringLiteral("The device's MAC, aa:bb:cc:dd:ee:ff or with dashes."),
                                   QStringLiteral("mac")};
    const QCommandLineOption m_ip{QStringLiteral("ip"), QStringLiteral("The new IPv4 address."), QStringLiteral("address")};
    const QCommandLineOption m_mask{QStringLiteral("mask"), QStringLiteral("The new subnet mask (default 255.255.255.0)."),
                                    QStringLiteral("mask")};
    const QCommandLineOption m_gateway{QStringLiteral("gateway"),
                                       QStringLiteral("The new gateway (default: the new address with last octet 1)."),
                                       QStringLiteral("address")};
    AssignOptions m_options;
    bool m_defaultGateway = true;
};
