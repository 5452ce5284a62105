// Start-up, tray icon, activity light and menu of the host.
#include "host/Node.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "platform/LocalTime.h"
#include "platform/MessageBox.h"
#include "text/TextHelpers.h"

namespace kestrel {

namespace {

const std::string ProductTitle = std::string("Kestrel ") + NodeVersion;
// The about box's notice, also at the end of the console's info listing.
const std::string AboutNotice = "Cross-port AX.25 digipeater and packet node for AGWPE engines";

std::string currentDirectory()
{
    std::error_code error;
    std::string directory = std::filesystem::current_path(error).string();
    return directory;
}

}  // namespace

Node::Node(EventLoop& loop, Options options)
    : log_("NOT", 1, ""),
      loop_(loop),
      options_(std::move(options)),
      configuration_(log_, tables_),
      tray_(options_.trayStatusLine)
{
}

Node::~Node() = default;

void Node::FormCreate()
{
    startTime_ = LocalDateTimeText();
    log_.Debug = "NOT";
    log_.Trace = 1;
    workingDirectory_ = options_.workingDirectory.empty() ? currentDirectory() : options_.workingDirectory;
    if (workingDirectory_.empty() || workingDirectory_.back() != '/')
        workingDirectory_ += '/';
    log_.LogFileName = workingDirectory_ + "KESTREL.LOG";

    iniFound_ = configuration_.Read(workingDirectory_, options_.configFile);
    if (const auto& unreadable = configuration_.UnreadableIni())
        ShowMessageBox("Initialization Failure", "INI File " + unreadable->path + " cannot be read: " +
                                                     unreadable->reason + ", running on defaults");
    else if (!iniFound_)
        ShowMessageBox("Initialization Failure", "INI File not found, running on defaults");
    const Settings& settings = configuration_.Values();
    log_.Debug = settings.debug;
    log_.Trace = settings.trace;
    log_.LogFileName = settings.logFile;
    if (log_.Debug == "YES")
        Logger::Truncate(log_.LogFileName);
    for (const std::string& error : configuration_.Errors()) {
        log_.PutLog(1, error);
        ShowMessageBox("Configuration", error);
    }
    std::string id = settings.beaconId;
    NextWord(id);
    BeaconVia = id;
    configuration_.BuildTables();
    supervisor_ = std::make_unique<EngineSupervisor>(loop_, log_, users_, settings.reconnect);
    supervisor_->SetListeners(&tables_.Listeners);

    createView();
    createLink();
    createDigi();
    createCircuits();
    createWorm();
    createBeacon();
    createConsole();

    configuration_.LoadListeners();
    configuration_.LoadRoutes();
    configuration_.LoadAprsAliases();
    log_.PutLog(1, "{KESTREL} --- End of Configuration ---");
    configuration_.LoadAliasSubstitutions();
    configuration_.ShowFindings();
    log_.PutLog(1, "{KESTREL} System Initial Setup Completed");

    ledTimer_ = std::make_unique<Timer>(loop_, 1000, true);
    ledTimer_->OnTimer = [this] { OnLED(); };

    menu_.Insert(0, "About", [this] { AboutClick(); });
    menu_.Insert(1, "Help", [this] { HelpClick(); });
    menu_.Insert(2, "Shutdown", [this] { ExitClick(); });

    about_.ProductName = ProductTitle;
    about_.Notice = AboutNotice;
    about_.Programmer = "The Kestrel developers";
    about_.WebSite = "Up(" + startTime_ + ")";
    about_.Icon = "KESTREL";
    placeTrayIcon();
}

void Node::FormDestroy()
{
    log_.PutLog(1, "{KESTREL} AX.25 L2 Digipeater Terminated");
    // The node ends at once after this: the view's last lines go now or never.
    if (viewOutput_)
        viewOutput_->Flush();
}

void Node::createView()
{
    if (options_.trafficViewFd < 0)
        return;
    viewOutput_ = std::make_unique<ViewOutput>(loop_, options_.trafficViewFd);
    view_ = std::make_unique<TrafficView>(
        [output = viewOutput_.get()](std::string_view line) { return output->Line(line); });
    viewOutput_->OnFailed = [view = view_.get()] { view->Stop(); };
    if (options_.trayStatusLine && isatty(options_.trafficViewFd)) {
        viewOutput_->BeforeWrite = [this] { tray_.HideStatus(); };
        viewOutput_->AfterWrite = [this] { tray_.ShowStatus(); };
    }
    supervisor_->SetView(view_.get());
}

void Node::createLink()
{
    link_ = std::make_unique<EngineLink>(loop_, std::move(options_.linkSocket));
    link_->Log().CopySettings(log_);
    log_.PutLog(1, "{KESTREL} L2 Listener Created");
    link_->FOnAGWUp = [this](EngineLink& sender) { OnAGWUp(sender); };
    link_->FOnAGWDown = [this](EngineLink& sender) { OnAGWDown(sender); };
    link_->FOnAGWError = [this](EngineLink& sender) { OnAGWError(sender); };
    link_->FOnRegister = [this](EngineLink& sender, const std::string& call, const std::string& data) {
        OnRegister(sender, call, data);
    };
    link_->FOnUnRegister = [this](EngineLink& sender, const std::string& call, const std::string& data) {
        OnUnRegister(sender, call, data);
    };
    link_->FOnVersion = [this](EngineLink& sender, int major, int minor) { OnVersion(sender, major, minor); };
    link_->FOnPort = [this](EngineLink& sender) { OnPort(sender); };
    link_->FOnConnect = [this](EngineLink& sender, int port, const std::string& call, const std::string& line) {
        OnConnect(sender, port, call, line);
    };
    link_->FOnDisconnect = [this](EngineLink& sender, int port, const std::string& call, const std::string& line) {
        OnDisconnect(sender, port, call, line);
    };
    link_->FOnData = [this](EngineLink& sender, int port, const std::string& from, const std::string& to, std::uint8_t pid,
                            const std::string& data) { OnData(sender, port, from, to, pid, data); };
    if (view_)
        link_->FOnKissSent = [view = view_.get()](EngineLink&, int port, std::string_view frame) { view->Sent(port, frame); };
    log_.PutLog(1, "{KESTREL} AX.25 L2 Listener Configured");
    link_->SetCallSign(tables_.NodeCall);
    link_->SetAddress(configuration_.Values().ipAddress);
    link_->SetTcpPort(configuration_.Values().tcpPort);
    link_->SetMonitor("IUSC");
    link_->RawFrames = true;
    link_->AutoRefresh = true;
    link_->Open();
    log_.PutLog(1, "{KESTREL} Communication with AGWPE Initiated");
}

void Node::createDigi()
{
    digi_ = std::make_unique<Digipeater>(loop_);
    // The log file name is set last: the BRUTUS line of SetBrutus still goes to the engine's own file.
    digi_->Log().Debug = log_.Debug;
    digi_->Log().Trace = log_.Trace;
    digi_->OwnCall = tables_.NodeCall;
    digi_->KeepCount = configuration_.Values().brutusKeep;
    digi_->TimeOut = configuration_.Values().brutusTimeout;
    digi_->SetBrutus(tables_.Brutus ? 1 : 0);
    digi_->Log().LogFileName = log_.LogFileName;
    policy_ = std::make_unique<DigiPolicy>(tables_, *digi_, log_);
    repeater_ = std::make_unique<Repeater>(*policy_, log_, [this] { StartLED(); });
    digi_->OnDigi = [this](Digipeater& engine, EngineLink& link, int port, std::string_view from, std::string_view to,
                           std::string_view call, std::string& frame, int& result) {
        OnDigi(engine, link, port, from, to, call, frame, result);
    };
    if (view_) {
        // The heard frame's line waits for the decision the engine's walk asks for.
        link_->FOnRawFrame = [engine = digi_.get(), view = view_.get()](EngineLink& link, int port, std::string_view frame) {
            view->Heard(port, frame);
            engine->Post(link, port, frame);
            view->HeardDone();
        };
        repeater_->OnDecision = [view = view_.get()](int, const DigiDecision& decision) { view->Decided(decision); };
    } else {
        link_->FOnRawFrame = [engine = digi_.get()](EngineLink& link, int port, std::string_view frame) {
            engine->Post(link, port, frame);
        };
    }
    log_.PutLog(1, "{KESTREL} AX.25 L2 Digipeater Object Created");
    digi_->SetActive(1);
}

void Node::createCircuits()
{
    circuits_ = std::make_unique<CircuitTable>(loop_);
    circuits_->Log().CopySettings(log_);
    circuits_->SetActive(1);
    repeater_->SetCircuits([circuits = circuits_.get()](Digipeater& engine, EngineLink& link, int in, int out,
                                                         const std::string& frame) {
        return circuits->Post(engine, link, in, out, frame);
    });
}

void Node::createWorm()
{
    const Settings& settings = configuration_.Values();
    worm_ = std::make_unique<TunnelRouter>(loop_);
    worm_->Log().CopySettings(log_);
    worm_->TIMEOUT = settings.wormTimeout;
    worm_->DYNAMIC = settings.wormDynamic;
    worm_->AUTOSAVE = settings.wormAutosave;
    worm_->BindAddress = settings.wormBind;
    worm_->AllowedPeers = SplitList(settings.wormAllow);
    worm_->Link = link_.get();
    worm_->Engine = digi_.get();
    worm_->SetActive(true);
    log_.PutLog(1, "{KESTREL} AX.25 L2 Worm Digipeater Router Object Created");
    configuration_.AddListenerRoute = [worm = worm_.get()](int port, const std::string& call, int tcpPort,
                                                          std::uint8_t auth) {
        return worm->AddRoute(port, call, std::string(), tcpPort, true, auth);
    };
    configuration_.AddClientRoute = [worm = worm_.get()](const std::string& call, const std::string& host, int tcpPort) {
        return worm->AddConfiguredRoute(call, host, tcpPort);
    };
    repeater_->SetTunnel([worm = worm_.get()](int port, const std::string& call, const std::string& frame, int tcpPort,
                                              std::uint8_t auth) { return worm->Route(port, call, frame, tcpPort, auth); });
}

void Node::createBeacon()
{
    const Settings& settings = configuration_.Values();
    if (settings.beaconEvery == 0 || settings.beaconText.empty())
        return;
    beacon_ = std::make_unique<Beacon>(loop_);
    beacon_->Log().CopySettings(log_);
    beacon_->FromCall = tables_.NodeCall;
    beacon_->AGWL2 = link_.get();
    beacon_->Interval = static_cast<std::uint32_t>(settings.beaconEvery);
    std::string id = settings.beaconId;
    beacon_->ID = NextWord(id);
    beacon_->Via = BeaconVia;
    beacon_->Text = settings.beaconText;
    beaconComposer_ = std::make_unique<BeaconComposer>(log_, tables_.Listeners, settings.beaconVerbose);
    beacon_->OnBeacon = [this](EngineLink* link, int port, const std::string& from, const std::string& id,
                               const std::string& via, const std::string& text) {
        OnBeacon(link, port, from, id, via, text);
    };
    supervisor_->SetBeacon(beacon_.get());
    log_.PutLog(1, "{KESTREL} AX.25 <UI> Beacon Initialized");
}

void Node::createConsole()
{
    const Settings& settings = configuration_.Values();
    cli_ = std::make_unique<CommandProcessor>();
    cli_->Log().CopySettings(log_);
    cli_->Prompt = settings.prompt;
    cli_->Goodbye = settings.goodbye;
    cli_->Welcome = settings.welcome;
    cli_->OwnCall = tables_.NodeCall;
    cli_->FOnDisconnect = [this](int port, const std::string& call) { OnCLIDisconnect(port, call); };
    cli_->FOnCommand = [this](int port, const std::string& call, const std::string& command,
                              const std::string& argument, std::string& output) {
        OnCLICommand(port, call, command, argument, output);
    };
    cli_->Reset();
    for (const NodeCommand& command : NodeCommandTable)
        cli_->Register(command.name, command.description, command.needsArgument, command.mask);
    cli_->SetActive(1);
    sessions_ = std::make_unique<ConsoleSessions>(
        loop_, log_, *link_, *cli_, users_,
        ConsoleSessions::Options{.active = settings.cliActive, .timeoutMs = settings.cliTimeout});
    commands_ = std::make_unique<NodeCommands>(
        log_, *link_, tables_, users_, *digi_,
        NodeCommands::Options{.version = NodeVersion, .notice = AboutNotice, .sysops = NodeCommands::ParseCallList(settings.sysop)});
    commands_->FOnListCircuits = [circuits = circuits_.get()](std::string& text) { text = circuits->List(); };
    commands_->FOnResetCircuit = [circuits = circuits_.get()](int circuit) { circuits->Reset(circuit); };
    commands_->FOnListRoutes = [worm = worm_.get()](std::string& text) { worm->ListRoutes(text); };
}

void Node::OnConnect(EngineLink& sender, int port, const std::string& call, const std::string& line)
{
    sessions_->OnConnect(sender, port, call, line);
}

void Node::OnData(EngineLink& sender, int port, const std::string& from, const std::string& to, std::uint8_t pid,
                    const std::string& data)
{
    sessions_->OnData(sender, port, from, to, pid, data);
}

void Node::OnDisconnect(EngineLink& sender, int port, const std::string& call, const std::string& line)
{
    sessions_->OnDisconnect(sender, port, call, line);
}

void Node::OnCLIDisconnect(int port, const std::string& call)
{
    sessions_->OnCLIDisconnect(port, call);
}

void Node::OnCLICommand(int port, const std::string& call, const std::string& command, const std::string& argument,
                          std::string& output)
{
    commands_->OnCLICommand(port, call, command, argument, output);
}

void Node::OnBeacon(EngineLink* link, int port, const std::string& from, const std::string& id, const std::string& via,
                      const std::string& text)
{
    beaconComposer_->OnBeacon(*beacon_, link, port, from, id, via, text);
}

void Node::OnDigi(Digipeater& engine, EngineLink& link, int port, std::string_view from, std::string_view to,
                    std::string_view call, std::string& frame, int& result)
{
    repeater_->OnDigi(engine, link, port, from, to, call, frame, result);
}

void Node::OnAGWUp(EngineLink& sender)
{
    supervisor_->OnAGWUp(sender);
}

void Node::OnAGWDown(EngineLink& sender)
{
    supervisor_->OnAGWDown(sender);
}

void Node::OnAGWError(EngineLink& sender)
{
    supervisor_->OnAGWError(sender);
}

void Node::OnRegister(EngineLink& sender, const std::string& call, const std::string& data)
{
    supervisor_->OnRegister(sender, call, data);
}

void Node::OnUnRegister(EngineLink& sender, const std::string& call, const std::string& data)
{
    supervisor_->OnUnRegister(sender, call, data);
}

void Node::OnVersion(EngineLink& sender, int major, int minor)
{
    supervisor_->OnVersion(sender, major, minor);
}

void Node::OnPort(EngineLink& sender)
{
    supervisor_->OnPort(sender);
}

void Node::placeTrayIcon()
{
    trayData_.cbSize = 88;
    trayData_.hWnd = reinterpret_cast<std::uintptr_t>(this);
    trayData_.uID = 1998;
    trayData_.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    trayData_.uCallbackMessage = TrayMessageId;
    trayData_.hIcon = "KESTREL";
    trayData_.SetTip(ProductTitle);
    tray_.Shell_NotifyIcon(NIM_ADD, trayData_);
}

void Node::setTrayIcon(std::string_view icon)
{
    // Every repeated frame lights the icon; telling the tray again what it already shows changes nothing.
    if (tray_.Shown() && trayData_.hIcon == icon)
        return;
    trayData_.hIcon = icon;
    tray_.Shell_NotifyIcon(NIM_MODIFY, trayData_);
}

void Node::TrayMessage(std::uintptr_t, std::intptr_t lParam)
{
    // Only a right-button press opens the menu, at the cursor (there is none here: 0, 0).
    if (lParam == WM_RBUTTONDOWN)
        menu_.Popup(0, 0);
}

void Node::StartLED()
{
    if (!ledTimer_->Enabled()) {
        ledTimer_->SetInterval(1000);
        ledTimer_->SetEnabled(true);
    }
    setTrayIcon("KESTRELTRX");
}

void Node::OnLED()
{
    ledTimer_->SetEnabled(false);
    setTrayIcon("KESTREL");
}

void Node::AboutClick()
{
    about_.Execute();
}

void Node::HelpClick() {}

void Node::ExitClick()
{
    tray_.Shell_NotifyIcon(NIM_DELETE, trayData_);
    loop_.Stop();
}

}  // namespace kestrel
