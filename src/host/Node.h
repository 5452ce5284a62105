#pragma once
// The host: reads the configuration, creates and wires every working object, keeps the tray icon,
// its menu and the activity light, and watches the connection to the packet engine.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agw/EngineLink.h"
#include "beacon/BeaconComposer.h"
#include "beacon/Beacon.h"
#include "console/ConsoleSessions.h"
#include "console/CommandProcessor.h"
#include "console/NodeCommands.h"
#include "digi/DigiPolicy.h"
#include "digi/Repeater.h"
#include "digi/Digipeater.h"
#include "host/AboutBox.h"
#include "host/Configuration.h"
#include "host/EngineSupervisor.h"
#include "host/Settings.h"
#include "log/Logger.h"
#include "node/ConsoleUsers.h"
#include "node/NodeTables.h"
#include "platform/ClientSocket.h"
#include "platform/EventLoop.h"
#include "platform/IniFile.h"
#include "platform/PopupMenu.h"
#include "platform/Timer.h"
#include "platform/TrayIcon.h"
#include "smart/CircuitTable.h"
#include "view/TrafficView.h"
#include "view/ViewOutput.h"
#include "worm/TunnelRouter.h"

namespace kestrel {

constexpr std::uint32_t TrayMessageId = 3022;

class Node {
public:
    // The settings and routines its log lines go through.
    Logger& Log() { return log_; }
    const Logger& Log() const { return log_; }

private:
    Logger log_;

public:
    struct Options {
        // The directory KESTREL.INI is looked up in; the process's current directory when empty.
        std::string workingDirectory;
        bool trayStatusLine = false;
        // The engine connection; a TCP socket when none is given.
        std::unique_ptr<ClientSocket> linkSocket;
        // Where the traffic view is written (standard output); none when negative.
        int trafficViewFd = -1;
        // The INI file to read, of any name; when empty, KESTREL.INI of the working directory.
        std::string configFile{};
    };

    Node(EventLoop& loop, Options options);
    ~Node();

    void FormCreate();
    void FormDestroy();

    // Tray and menu.
    void TrayMessage(std::uintptr_t wParam, std::intptr_t lParam);
    void StartLED();
    void OnLED();
    void AboutClick();
    void HelpClick();
    void ExitClick();

    // Engine supervision.
    void OnAGWUp(EngineLink& sender);
    void OnAGWDown(EngineLink& sender);
    void OnAGWError(EngineLink& sender);
    void OnRegister(EngineLink& sender, const std::string& call, const std::string& data);
    void OnUnRegister(EngineLink& sender, const std::string& call, const std::string& data);
    void OnVersion(EngineLink& sender, int major, int minor);
    void OnPort(EngineLink& sender);

    // Console users and their commands.
    void OnConnect(EngineLink& sender, int port, const std::string& call, const std::string& line);
    void OnData(EngineLink& sender, int port, const std::string& from, const std::string& to, std::uint8_t pid,
                const std::string& data);
    void OnDisconnect(EngineLink& sender, int port, const std::string& call, const std::string& line);
    void OnCLIDisconnect(int port, const std::string& call);
    void OnCLICommand(int port, const std::string& call, const std::string& command, const std::string& argument,
                      std::string& output);

    // Every beacon, for every port, before it is sent.
    void OnBeacon(EngineLink* link, int port, const std::string& from, const std::string& id, const std::string& via,
                  const std::string& text);

    // The engine's question for every frame addressed to a digipeater call: result 0, 1001 or 1002.
    void OnDigi(Digipeater& engine, EngineLink& link, int port, std::string_view from, std::string_view to,
                std::string_view call, std::string& frame, int& result);

    // What the configuration gave.
    const Settings& Config() const { return configuration_.Values(); }
    const std::string& WorkingDirectory() const { return workingDirectory_; }
    bool IniFound() const { return iniFound_; }

    // The listeners, lists and modes the configuration built.
    NodeTables& Tables() { return tables_; }
    const NodeTables& Tables() const { return tables_; }
    ConsoleUsers& Users() { return users_; }
    std::string BeaconVia;

    EngineLink* Link() { return link_.get(); }
    Digipeater* Digi() { return digi_.get(); }
    const DigiPolicy* Policy() const { return policy_.get(); }
    CommandProcessor* CLI() { return cli_.get(); }
    CircuitTable* Circuits() { return circuits_.get(); }
    TunnelRouter* Worm() { return worm_.get(); }
    NodeCommands* Commands() { return commands_.get(); }
    // None when no interval or no text is configured.
    Beacon* UiBeacon() { return beacon_.get(); }
    TrayIcon& Tray() { return tray_; }
    PopupMenu& PopUpMenu1() { return menu_; }
    AboutBox& AboutDlg() { return about_; }
    Timer* LEDTimer() { return ledTimer_.get(); }
    // None when the view is off.
    TrafficView* View() { return view_.get(); }
    // Milliseconds until the next connection attempt after an engine error; 0 while none waits.
    int ReconnectDelayMs() const { return supervisor_ ? supervisor_->ReconnectDelayMs() : 0; }

private:
    void createView();
    void createLink();
    void createDigi();
    void createCircuits();
    void createWorm();
    void createBeacon();
    void createConsole();
    void placeTrayIcon();
    void setTrayIcon(std::string_view icon);
    // The status line steps aside while the view writes to the same terminal.

    EventLoop& loop_;
    Options options_;
    std::string workingDirectory_;
    bool iniFound_ = false;
    NodeTables tables_;
    Configuration configuration_;

    // Before the objects whose events it is given: it outlives them.
    std::unique_ptr<ViewOutput> viewOutput_;
    std::unique_ptr<TrafficView> view_;
    std::unique_ptr<EngineLink> link_;
    std::unique_ptr<Digipeater> digi_;
    std::unique_ptr<DigiPolicy> policy_;
    std::unique_ptr<Repeater> repeater_;
    std::unique_ptr<CircuitTable> circuits_;
    std::unique_ptr<TunnelRouter> worm_;
    std::unique_ptr<Beacon> beacon_;
    std::unique_ptr<BeaconComposer> beaconComposer_;
    std::unique_ptr<CommandProcessor> cli_;
    std::unique_ptr<ConsoleSessions> sessions_;
    std::unique_ptr<NodeCommands> commands_;
    std::unique_ptr<Timer> ledTimer_;
    ConsoleUsers users_{};
    std::unique_ptr<EngineSupervisor> supervisor_;
    PopupMenu menu_;
    TrayIcon tray_;
    NotifyIconData trayData_;
    AboutBox about_;
    std::string startTime_;
};

}  // namespace kestrel
