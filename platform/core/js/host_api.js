// The platform's page API: window.__HOST__ with its twelve modules. Every
// function reaches the platform command that its name says,
// "plugin:<module>|<command>", through the internal page bridge
// window.__HOST_INTERNALS__; whether a call goes through is the permission
// gate's decision, never this script's.
(function () {
  "use strict";
  const internals = window.__HOST_INTERNALS__;
  if (!internals || window.__HOST__) return;

  const freeze = Object.freeze;

  // --- core: the call mechanism ---------------------------------------------------

  function invoke(cmd, args) {
    return internals.invoke(cmd, args === undefined ? {} : args);
  }

  function transformCallback(callback, once) {
    return internals.transformCallback(callback, once === true);
  }

  // A callback that native code can call many times, passed in arguments by id.
  class Channel {
    #onmessage = () => {};
    constructor(onmessage) {
      if (typeof onmessage === "function") this.#onmessage = onmessage;
      this.id = transformCallback((message) => this.#onmessage(message));
    }
    set onmessage(handler) {
      this.#onmessage = handler;
    }
    get onmessage() {
      return this.#onmessage;
    }
    toJSON() {
      return "__CHANNEL__:" + this.id;
    }
  }

  class PluginListener {
    constructor(plugin, event, channelId) {
      this.plugin = plugin;
      this.event = event;
      this.channelId = channelId;
    }
    unregister() {
      internals.unregisterCallback(this.channelId);
      return invoke("plugin:" + this.plugin + "|remove_listener", { event: this.event, channelId: this.channelId });
    }
  }

  async function addPluginListener(plugin, event, callback) {
    const handler = new Channel(callback);
    await invoke("plugin:" + plugin + "|register_listener", { event: event, handler: handler });
    return new PluginListener(plugin, event, handler.id);
  }

  function checkPermissions(plugin) {
    return invoke("plugin:" + plugin + "|check_permissions");
  }

  function requestPermissions(plugin) {
    return invoke("plugin:" + plugin + "|request_permissions");
  }

  // A native object that the page refers to by its resource id.
  class Resource {
    #rid;
    constructor(rid) {
      this.#rid = rid;
    }
    get rid() {
      return this.#rid;
    }
    close() {
      return invoke("plugin:resources|close", { rid: this.#rid });
    }
  }

  const core = freeze({
    invoke,
    transformCallback,
    Channel,
    PluginListener,
    addPluginListener,
    checkPermissions,
    requestPermissions,
    Resource,
  });

  // --- event: the event channel -----------------------------------------------------

  // Names of the events that the platform itself emits.
  const HostEvent = freeze({
    WINDOW_RESIZED: "host://resize",
    WINDOW_MOVED: "host://move",
    WINDOW_CLOSE_REQUESTED: "host://close-requested",
    WINDOW_DESTROYED: "host://destroyed",
    WINDOW_FOCUS: "host://focus",
    WINDOW_BLUR: "host://blur",
    WINDOW_SCALE_FACTOR_CHANGED: "host://scale-change",
    WINDOW_THEME_CHANGED: "host://theme-changed",
    WINDOW_CREATED: "host://window-created",
    WEBVIEW_CREATED: "host://webview-created",
    DRAG_ENTER: "host://drag-enter",
    DRAG_OVER: "host://drag-over",
    DRAG_DROP: "host://drag-drop",
    DRAG_LEAVE: "host://drag-leave",
  });

  function unlistenEvent(event, eventId) {
    return invoke("plugin:event|unlisten", { event: event, eventId: eventId });
  }

  // Resolves, once the platform has recorded the registration, to a function that
  // removes it. Every later emit of the name calls the handler with
  // { event, payload, id }.
  async function listen(event, handler, options) {
    const target = options && options.target !== undefined ? options.target : { kind: "Any" };
    const callbackId = transformCallback(handler);
    let eventId;
    try {
      eventId = await invoke("plugin:event|listen", { event: event, target: target, handler: callbackId });
    } catch (error) {
      internals.unregisterCallback(callbackId);
      throw error;
    }
    return () => {
      internals.unregisterCallback(callbackId);
      return unlistenEvent(event, eventId);
    };
  }

  async function once(event, handler, options) {
    let fired = false;
    let stop = null;
    stop = await listen(
      event,
      (e) => {
        if (fired) return;
        fired = true;
        if (stop) stop().catch(() => {});
        handler(e);
      },
      options
    );
    if (fired) stop().catch(() => {});
    return stop;
  }

  function emit(event, payload) {
    return invoke("plugin:event|emit", { event: event, payload: payload });
  }

  function emitTo(target, event, payload) {
    return invoke("plugin:event|emit_to", { target: target, event: event, payload: payload });
  }

  const event = freeze({ HostEvent, listen, once, emit, emitTo });

  // --- dpi: logical and physical sizes and positions ----------------------------------

  class LogicalSize {
    constructor(width, height) {
      this.type = "Logical";
      this.width = width;
      this.height = height;
    }
    toLogical() {
      return this;
    }
    toPhysical(scaleFactor) {
      return new PhysicalSize(this.width * scaleFactor, this.height * scaleFactor);
    }
    toJSON() {
      return { width: this.width, height: this.height };
    }
  }

  class PhysicalSize {
    constructor(width, height) {
      this.type = "Physical";
      this.width = width;
      this.height = height;
    }
    toLogical(scaleFactor) {
      return new LogicalSize(this.width / scaleFactor, this.height / scaleFactor);
    }
    toPhysical() {
      return this;
    }
    toJSON() {
      return { width: this.width, height: this.height };
    }
  }

  // Either kind, tagged with its kind when sent.
  class Size {
    constructor(size) {
      this.size = size;
    }
    toLogical(scaleFactor) {
      return this.size instanceof LogicalSize ? this.size : this.size.toLogical(scaleFactor);
    }
    toPhysical(scaleFactor) {
      return this.size instanceof PhysicalSize ? this.size : this.size.toPhysical(scaleFactor);
    }
    toJSON() {
      return { [this.size.type]: { width: this.size.width, height: this.size.height } };
    }
  }

  class LogicalPosition {
    constructor(x, y) {
      this.type = "Logical";
      this.x = x;
      this.y = y;
    }
    toLogical() {
      return this;
    }
    toPhysical(scaleFactor) {
      return new PhysicalPosition(this.x * scaleFactor, this.y * scaleFactor);
    }
    toJSON() {
      return { x: this.x, y: this.y };
    }
  }

  class PhysicalPosition {
    constructor(x, y) {
      this.type = "Physical";
      this.x = x;
      this.y = y;
    }
    toLogical(scaleFactor) {
      return new LogicalPosition(this.x / scaleFactor, this.y / scaleFactor);
    }
    toPhysical() {
      return this;
    }
    toJSON() {
      return { x: this.x, y: this.y };
    }
  }

  class Position {
    constructor(position) {
      this.position = position;
    }
    toLogical(scaleFactor) {
      return this.position instanceof LogicalPosition ? this.position : this.position.toLogical(scaleFactor);
    }
    toPhysical(scaleFactor) {
      return this.position instanceof PhysicalPosition ? this.position : this.position.toPhysical(scaleFactor);
    }
    toJSON() {
      return { [this.position.type]: { x: this.position.x, y: this.position.y } };
    }
  }

  const dpi = freeze({ LogicalSize, PhysicalSize, Size, LogicalPosition, PhysicalPosition, Position });

  function sizeArg(size) {
    return size instanceof Size ? size : new Size(size);
  }

  function positionArg(position) {
    return position instanceof Position ? position : new Position(position);
  }

  // --- image ------------------------------------------------------------------------

  function bytesArg(bytes) {
    if (bytes instanceof ArrayBuffer) return Array.from(new Uint8Array(bytes));
    if (ArrayBuffer.isView(bytes)) return Array.from(new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength));
    return Array.from(bytes);
  }

  class Image extends Resource {
    static async new(rgba, width, height) {
      return new Image(await invoke("plugin:image|new", { rgba: bytesArg(rgba), width: width, height: height }));
    }
    static async fromBytes(bytes) {
      return new Image(await invoke("plugin:image|from_bytes", { bytes: bytesArg(bytes) }));
    }
    static async fromPath(path) {
      return new Image(await invoke("plugin:image|from_path", { path: path }));
    }
    async rgba() {
      return new Uint8Array(await invoke("plugin:image|rgba", { rid: this.rid }));
    }
    size() {
      return invoke("plugin:image|size", { rid: this.rid });
    }
  }

  // An image argument: a resource id, a path, or the bytes of an image file.
  function imageArg(image) {
    if (image === null || image === undefined) return null;
    if (image instanceof Image) return image.rid;
    if (typeof image === "string") return image;
    return bytesArg(image);
  }

  const image = freeze({ Image });

  // --- menu -------------------------------------------------------------------------

  function menuOptions(options) {
    const sent = Object.assign({}, options || {});
    delete sent.action;
    if (sent.icon !== undefined) sent.icon = imageArg(sent.icon);
    if (Array.isArray(sent.items)) sent.items = sent.items.map(itemArg);
    return sent;
  }

  // An item as the platform refers to it: [rid, kind], or the options of a new one.
  function itemArg(item) {
    if (item instanceof MenuItemBase) return [item.rid, item.kind];
    return menuOptions(item);
  }

  async function newMenuResource(kind, options) {
    const handler = new Channel();
    if (options && typeof options.action === "function") {
      const action = options.action;
      handler.onmessage = (id) => action(id);
    }
    return invoke("plugin:menu|new", { kind: kind, options: menuOptions(options), handler: handler });
  }

  class MenuItemBase extends Resource {
    #id;
    #kind;
    constructor(rid, id, kind) {
      super(rid);
      this.#id = id;
      this.#kind = kind;
    }
    get id() {
      return this.#id;
    }
    get kind() {
      return this.#kind;
    }
    text() {
      return invoke("plugin:menu|text", { rid: this.rid, kind: this.kind });
    }
    setText(text) {
      return invoke("plugin:menu|set_text", { rid: this.rid, kind: this.kind, text: text });
    }
    isEnabled() {
      return invoke("plugin:menu|is_enabled", { rid: this.rid, kind: this.kind });
    }
    setEnabled(enabled) {
      return invoke("plugin:menu|set_enabled", { rid: this.rid, kind: this.kind, enabled: enabled });
    }
  }

  class MenuItem extends MenuItemBase {
    static async new(options) {
      const [rid, id] = await newMenuResource("MenuItem", options);
      return new MenuItem(rid, id);
    }
    constructor(rid, id) {
      super(rid, id, "MenuItem");
    }
    setAccelerator(accelerator) {
      return invoke("plugin:menu|set_accelerator", { rid: this.rid, kind: this.kind, accelerator: accelerator });
    }
  }

  class CheckMenuItem extends MenuItemBase {
    static async new(options) {
      const [rid, id] = await newMenuResource("Check", options);
      return new CheckMenuItem(rid, id);
    }
    constructor(rid, id) {
      super(rid, id, "Check");
    }
    setAccelerator(accelerator) {
      return invoke("plugin:menu|set_accelerator", { rid: this.rid, kind: this.kind, accelerator: accelerator });
    }
    isChecked() {
      return invoke("plugin:menu|is_checked", { rid: this.rid });
    }
    setChecked(checked) {
      return invoke("plugin:menu|set_checked", { rid: this.rid, checked: checked });
    }
  }

  class IconMenuItem extends MenuItemBase {
    static async new(options) {
      const [rid, id] = await newMenuResource("Icon", options);
      return new IconMenuItem(rid, id);
    }
    constructor(rid, id) {
      super(rid, id, "Icon");
    }
    setAccelerator(accelerator) {
      return invoke("plugin:menu|set_accelerator", { rid: this.rid, kind: this.kind, accelerator: accelerator });
    }
    setIcon(icon) {
      return invoke("plugin:menu|set_icon", { rid: this.rid, kind: this.kind, icon: imageArg(icon) });
    }
  }

  class PredefinedMenuItem extends MenuItemBase {
    static async new(options) {
      const [rid, id] = await newMenuResource("Predefined", options);
      return new PredefinedMenuItem(rid, id);
    }
    constructor(rid, id) {
      super(rid, id, "Predefined");
    }
  }

  function itemFromKind([rid, id, kind]) {
    switch (kind) {
      case "Submenu":
        return new Submenu(rid, id);
      case "Predefined":
        return new PredefinedMenuItem(rid, id);
      case "Check":
        return new CheckMenuItem(rid, id);
      case "Icon":
        return new IconMenuItem(rid, id);
      default:
        return new MenuItem(rid, id);
    }
  }

  // What a menu and a submenu share: their list of items.
  const itemListMethods = {
    append(items) {
      return invoke("plugin:menu|append", {
        rid: this.rid,
        kind: this.kind,
        items: (Array.isArray(items) ? items : [items]).map(itemArg),
      });
    },
    prepend(items) {
      return invoke("plugin:menu|prepend", {
        rid: this.rid,
        kind: this.kind,
        items: (Array.isArray(items) ? items : [items]).map(itemArg),
      });
    },
    insert(items, position) {
      return invoke("plugin:menu|insert", {
        rid: this.rid,
        kind: this.kind,
        items: (Array.isArray(items) ? items : [items]).map(itemArg),
        position: position,
      });
    },
    remove(item) {
      return invoke("plugin:menu|remove", { rid: this.rid, kind: this.kind, item: [item.rid, item.kind] });
    },
    async removeAt(position) {
      const found = await invoke("plugin:menu|remove_at", { rid: this.rid, kind: this.kind, position: position });
      return found ? itemFromKind(found) : null;
    },
    async items() {
      const list = await invoke("plugin:menu|items", { rid: this.rid, kind: this.kind });
      return list.map(itemFromKind);
    },
    async get(id) {
      const found = await invoke("plugin:menu|get", { rid: this.rid, kind: this.kind, id: id });
      return found ? itemFromKind(found) : null;
    },
    popup(at, window) {
      return invoke("plugin:menu|popup", {
        rid: this.rid,
        kind: this.kind,
        window: window ? window.label : null,
        at: at === undefined || at === null ? null : positionArg(at),
      });
    },
  };

  class Submenu extends MenuItemBase {
    static async new(options) {
      const [rid, id] = await newMenuResource("Submenu", options);
      return new Submenu(rid, id);
    }
    constructor(rid, id) {
      super(rid, id, "Submenu");
    }
    setIcon(icon) {
      return invoke("plugin:menu|set_icon", { rid: this.rid, kind: this.kind, icon: imageArg(icon) });
    }
    setAsWindowsMenuForNSApp() {
      return invoke("plugin:menu|set_as_windows_menu_for_nsapp", { rid: this.rid });
    }
    setAsHelpMenuForNSApp() {
      return invoke("plugin:menu|set_as_help_menu_for_nsapp", { rid: this.rid });
    }
  }
  Object.assign(Submenu.prototype, itemListMethods);

  class Menu extends MenuItemBase {
    static async new(options) {
      const [rid, id] = await newMenuResource("Menu", options);
      return new Menu(rid, id);
    }
    static async default() {
      const [rid, id] = await invoke("plugin:menu|create_default");
      return new Menu(rid, id);
    }
    constructor(rid, id) {
      super(rid, id, "Menu");
    }
    async setAsAppMenu() {
      const previous = await invoke("plugin:menu|set_as_app_menu", { rid: this.rid });
      return previous ? new Menu(previous[0], previous[1]) : null;
    }
    async setAsWindowMenu(window) {
      const previous = await invoke("plugin:menu|set_as_window_menu", {
        rid: this.rid,
        window: window ? window.label : null,
      });
      return previous ? new Menu(previous[0], previous[1]) : null;
    }
  }
  Object.assign(Menu.prototype, itemListMethods);

  const menu = freeze({ Menu, MenuItem, CheckMenuItem, IconMenuItem, PredefinedMenuItem, Submenu });

  // --- path ---------------------------------------------------------------------------

  const BaseDirectory = freeze({
    Audio: 1,
    Cache: 2,
    Config: 3,
    Data: 4,
    LocalData: 5,
    Document: 6,
    Download: 7,
    Picture: 8,
    Public: 9,
    Video: 10,
    Resource: 11,
    Temp: 12,
    AppConfig: 13,
    AppData: 14,
    AppLocalData: 15,
    AppCache: 16,
    AppLog: 17,
    Desktop: 18,
    Executable: 19,
    Font: 20,
    Home: 21,
    Runtime: 22,
    Template: 23,
  });

  function resolveDirectory(directory, path) {
    const args = { directory: directory };
    if (path !== undefined) args.path = path;
    return invoke("plugin:path|resolve_directory", args);
  }

  const path = freeze({
    BaseDirectory,
    audioDir: () => resolveDirectory(BaseDirectory.Audio),
    cacheDir: () => resolveDirectory(BaseDirectory.Cache),
    configDir: () => resolveDirectory(BaseDirectory.Config),
    dataDir: () => resolveDirectory(BaseDirectory.Data),
    localDataDir: () => resolveDirectory(BaseDirectory.LocalData),
    documentDir: () => resolveDirectory(BaseDirectory.Document),
    downloadDir: () => resolveDirectory(BaseDirectory.Download),
    pictureDir: () => resolveDirectory(BaseDirectory.Picture),
    publicDir: () => resolveDirectory(BaseDirectory.Public),
    videoDir: () => resolveDirectory(BaseDirectory.Video),
    resourceDir: () => resolveDirectory(BaseDirectory.Resource),
    resolveResource: (resourcePath) => resolveDirectory(BaseDirectory.Resource, resourcePath),
    tempDir: () => resolveDirectory(BaseDirectory.Temp),
    appConfigDir: () => resolveDirectory(BaseDirectory.AppConfig),
    appDataDir: () => resolveDirectory(BaseDirectory.AppData),
    appLocalDataDir: () => resolveDirectory(BaseDirectory.AppLocalData),
    appCacheDir: () => resolveDirectory(BaseDirectory.AppCache),
    appLogDir: () => resolveDirectory(BaseDirectory.AppLog),
    desktopDir: () => resolveDirectory(BaseDirectory.Desktop),
    executableDir: () => resolveDirectory(BaseDirectory.Executable),
    fontDir: () => resolveDirectory(BaseDirectory.Font),
    homeDir: () => resolveDirectory(BaseDirectory.Home),
    runtimeDir: () => resolveDirectory(BaseDirectory.Runtime),
    templateDir: () => resolveDirectory(BaseDirectory.Template),
    sep: () => internals.metadata.path.separator,
    delimiter: () => internals.metadata.path.delimiter,
    resolve: (...paths) => invoke("plugin:path|resolve", { paths: paths }),
    normalize: (p) => invoke("plugin:path|normalize", { path: p }),
    join: (...paths) => invoke("plugin:path|join", { paths: paths }),
    dirname: (p) => invoke("plugin:path|dirname", { path: p }),
    extname: (p) => invoke("plugin:path|extname", { path: p }),
    basename: (p, ext) => invoke("plugin:path|basename", { path: p, ext: ext }),
    isAbsolute: (p) => invoke("plugin:path|is_absolute", { path: p }),
  });

  // --- app ----------------------------------------------------------------------------

  const app = freeze({
    getName: () => invoke("plugin:app|name"),
    getVersion: () => invoke("plugin:app|version"),
    getIdentifier: () => invoke("plugin:app|identifier"),
    getHostVersion: () => invoke("plugin:app|host_version"),
    getBundleType: () => invoke("plugin:app|bundle_type"),
    supportsMultipleWindows: () => invoke("plugin:app|supports_multiple_windows"),
    show: () => invoke("plugin:app|app_show"),
    hide: () => invoke("plugin:app|app_hide"),
    setTheme: (theme) => invoke("plugin:app|set_app_theme", { theme: theme }),
    defaultWindowIcon: async () => {
      const rid = await invoke("plugin:app|default_window_icon");
      return rid === null ? null : new Image(rid);
    },
    onBackButtonPress: (handler) => addPluginListener("app", "back-button", handler),
  });

  // --- tray ---------------------------------------------------------------------------

  class TrayIcon extends Resource {
    constructor(rid, id) {
      super(rid);
      this.id = id;
    }
    static async getById(id) {
      const rid = await invoke("plugin:tray|get_by_id", { id: id });
      return rid === null || rid === undefined ? null : new TrayIcon(rid, id);
    }
    static removeById(id) {
      return invoke("plugin:tray|remove_by_id", { id: id });
    }
    static async new(options) {
      const handler = new Channel();
      const sent = Object.assign({}, options || {});
      if (typeof sent.action === "function") {
        const action = sent.action;
        handler.onmessage = (e) => action(e);
      }
      delete sent.action;
      if (sent.menu) sent.menu = [sent.menu.rid, sent.menu.kind];
      if (sent.icon !== undefined) sent.icon = imageArg(sent.icon);
      const [rid, id] = await invoke("plugin:tray|new", { options: sent, handler: handler });
      return new TrayIcon(rid, id);
    }
    setIcon(icon) {
      return invoke("plugin:tray|set_icon", { rid: this.rid, icon: imageArg(icon) });
    }
    setMenu(menu) {
      return invoke("plugin:tray|set_menu", { rid: this.rid, menu: menu ? [menu.rid, menu.kind] : null });
    }
    setTooltip(tooltip) {
      return invoke("plugin:tray|set_tooltip", { rid: this.rid, tooltip: tooltip });
    }
    setTitle(title) {
      return invoke("plugin:tray|set_title", { rid: this.rid, title: title });
    }
    setVisible(visible) {
      return invoke("plugin:tray|set_visible", { rid: this.rid, visible: visible });
    }
    setTempDirPath(path) {
      return invoke("plugin:tray|set_temp_dir_path", { rid: this.rid, path: path });
    }
    setIconAsTemplate(asTemplate) {
      return invoke("plugin:tray|set_icon_as_template", { rid: this.rid, asTemplate: asTemplate });
    }
    setIconWithAsTemplate(icon, asTemplate) {
      return invoke("plugin:tray|set_icon_with_as_template", {
        rid: this.rid,
        icon: imageArg(icon),
        asTemplate: asTemplate,
      });
    }
    setShowMenuOnLeftClick(onLeft) {
      return invoke("plugin:tray|set_show_menu_on_left_click", { rid: this.rid, onLeft: onLeft });
    }
  }

  const tray = freeze({ TrayIcon });

  // --- window -------------------------------------------------------------------------

  const UserAttentionType = freeze({ Critical: 1, Informational: 2 });

  function windowTarget(kind, label) {
    return { kind: kind, label: label };
  }

  class Window {
    // A handle to an existing window; with options, asks the platform to create it.
    constructor(label, options) {
      this.label = label;
      if (!options || options.skip) return;
      invoke("plugin:window|create", { options: Object.assign({}, options, { label: label }) }).then(
        () => this.emit(HostEvent.WINDOW_CREATED),
        (error) => this.emit("host://error", error)
      );
    }
    static getCurrent() {
      return getCurrentWindow();
    }
    static getAll() {
      return getAllWindows();
    }
    static async getByLabel(label) {
      return (await getAllWindows()).find((w) => w.label === label) || null;
    }
    static getFocusedWindow() {
      return getFocusedWindow();
    }

    eventTarget() {
      return windowTarget("Window", this.label);
    }
    listen(eventName, handler) {
      return listen(eventName, handler, { target: this.eventTarget() });
    }
    once(eventName, handler) {
      return once(eventName, handler, { target: this.eventTarget() });
    }
    emit(eventName, payload) {
      return emit(eventName, payload);
    }
    emitTo(target, eventName, payload) {
      return emitTo(target, eventName, payload);
    }

    call(command, extra) {
      return invoke("plugin:window|" + command, Object.assign({ label: this.label }, extra || {}));
    }

    // Getters.
    scaleFactor() {
      return this.call("scale_factor");
    }
    async innerPosition() {
      const p = await this.call("inner_position");
      return new PhysicalPosition(p.x, p.y);
    }
    async outerPosition() {
      const p = await this.call("outer_position");
      return new PhysicalPosition(p.x, p.y);
    }
    async innerSize() {
      const s = await this.call("inner_size");
      return new PhysicalSize(s.width, s.height);
    }
    async outerSize() {
      const s = await this.call("outer_size");
      return new PhysicalSize(s.width, s.height);
    }
    isFullscreen() {
      return this.call("is_fullscreen");
    }
    isMinimized() {
      return this.call("is_minimized");
    }
    isMaximized() {
      return this.call("is_maximized");
    }
    isFocused() {
      return this.call("is_focused");
    }
    isDecorated() {
      return this.call("is_decorated");
    }
    isResizable() {
      return this.call("is_resizable");
    }
    isMaximizable() {
      return this.call("is_maximizable");
    }
    isMinimizable() {
      return this.call("is_minimizable");
    }
    isClosable() {
      return this.call("is_closable");
    }
    isVisible() {
      return this.call("is_visible");
    }
    isEnabled() {
      return this.call("is_enabled");
    }
    isAlwaysOnTop() {
      return this.call("is_always_on_top");
    }
    title() {
      return this.call("title");
    }
    theme() {
      return this.call("theme");
    }
    activityName() {
      return this.call("activity_name");
    }
    sceneIdentifier() {
      return this.call("scene_identifier");
    }

    // Requests.
    center() {
      return this.call("center");
    }
    requestUserAttention(requestType) {
      return this.call("request_user_attention", { value: requestType === undefined ? null : requestType });
    }
    setResizable(resizable) {
      return this.call("set_resizable", { value: resizable });
    }
    setEnabled(enabled) {
      return this.call("set_enabled", { value: enabled });
    }
    setMaximizable(maximizable) {
      return this.call("set_maximizable", { value: maximizable });
    }
    setMinimizable(minimizable) {
      return this.call("set_minimizable", { value: minimizable });
    }
    setClosable(closable) {
      return this.call("set_closable", { value: closable });
    }
    setTitle(title) {
      return this.call("set_title", { value: title });
    }
    maximize() {
      return this.call("maximize");
    }
    unmaximize() {
      return this.call("unmaximize");
    }
    toggleMaximize() {
      return this.call("toggle_maximize");
    }
    internalToggleMaximize() {
      return this.call("internal_toggle_maximize");
    }
    minimize() {
      return this.call("minimize");
    }
    unminimize() {
      return this.call("unminimize");
    }
    show() {
      return this.call("show");
    }
    hide() {
      return this.call("hide");
    }
    close() {
      return this.call("close");
    }
    destroy() {
      return this.call("destroy");
    }
    setDecorations(decorations) {
      return this.call("set_decorations", { value: decorations });
    }
    setShadow(enable) {
      return this.call("set_shadow", { value: enable });
    }
    setAlwaysOnTop(alwaysOnTop) {
      return this.call("set_always_on_top", { value: alwaysOnTop });
    }
    setAlwaysOnBottom(alwaysOnBottom) {
      return this.call("set_always_on_bottom", { value: alwaysOnBottom });
    }
    setContentProtected(protectedContent) {
      return this.call("set_content_protected", { value: protectedContent });
    }
    setSize(size) {
      return this.call("set_size", { value: sizeArg(size) });
    }
    setMinSize(size) {
      return this.call("set_min_size", { value: size ? sizeArg(size) : null });
    }
    setMaxSize(size) {
      return this.call("set_max_size", { value: size ? sizeArg(size) : null });
    }
    setPosition(position) {
      return this.call("set_position", { value: positionArg(position) });
    }
    setFullscreen(fullscreen) {
      return this.call("set_fullscreen", { value: fullscreen });
    }
    setFocus() {
      return this.call("set_focus");
    }
    setIcon(icon) {
      return this.call("set_icon", { value: imageArg(icon) });
    }
    setSkipTaskbar(skip) {
      return this.call("set_skip_taskbar", { value: skip });
    }
    setCursorGrab(grab) {
      return this.call("set_cursor_grab", { value: grab });
    }
    setCursorVisible(visible) {
      return this.call("set_cursor_visible", { value: visible });
    }
    setCursorIcon(icon) {
      return this.call("set_cursor_icon", { value: icon });
    }
    setCursorPosition(position) {
      return this.call("set_cursor_position", { value: positionArg(position) });
    }
    setIgnoreCursorEvents(ignore) {
      return this.call("set_ignore_cursor_events", { value: ignore });
    }
    startDragging() {
      return this.call("start_dragging");
    }
    startResizeDragging(direction) {
      return this.call("start_resize_dragging", { value: direction });
    }
    setProgressBar(state) {
      return this.call("set_progress_bar", { value: state });
    }
    setVisibleOnAllWorkspaces(visible) {
      return this.call("set_visible_on_all_workspaces", { value: visible });
    }
    setBadgeCount(count) {
      return this.call("set_badge_count", { value: count });
    }
    setTheme(theme) {
      return this.call("set_theme", { value: theme });
    }

    // Window events.
    onResized(handler) {
      return this.listen(HostEvent.WINDOW_RESIZED, (e) => {
        e.payload = new PhysicalSize(e.payload.width, e.payload.height);
        handler(e);
      });
    }
    onMoved(handler) {
      return this.listen(HostEvent.WINDOW_MOVED, (e) => {
        e.payload = new PhysicalPosition(e.payload.x, e.payload.y);
        handler(e);
      });
    }
    onCloseRequested(handler) {
      return this.listen(HostEvent.WINDOW_CLOSE_REQUESTED, async (e) => {
        let prevented = false;
        const closeEvent = { event: e.event, id: e.id, preventDefault: () => (prevented = true) };
        await handler(closeEvent);
        if (!prevented) await this.destroy();
      });
    }
    async onFocusChanged(handler) {
      const stopFocus = await this.listen(HostEvent.WINDOW_FOCUS, (e) => handler(Object.assign({}, e, { payload: true })));
      const stopBlur = await this.listen(HostEvent.WINDOW_BLUR, (e) => handler(Object.assign({}, e, { payload: false })));
      return () => Promise.all([stopFocus(), stopBlur()]);
    }
    onScaleChanged(handler) {
      return this.listen(HostEvent.WINDOW_SCALE_FACTOR_CHANGED, handler);
    }
    onThemeChanged(handler) {
      return this.listen(HostEvent.WINDOW_THEME_CHANGED, handler);
    }
  }

  function getCurrentWindow() {
    return new Window(internals.metadata.currentWindow.label, { skip: true });
  }

  async function getAllWindows() {
    const labels = await invoke("plugin:window|get_all_windows");
    return labels.map((label) => new Window(label, { skip: true }));
  }

  async function getFocusedWindow() {
    for (const w of await getAllWindows()) if (await w.isFocused()) return w;
    return null;
  }

  function monitorFrom(m) {
    if (!m) return null;
    return {
      name: m.name,
      scaleFactor: m.scaleFactor,
      position: new PhysicalPosition(m.position.x, m.position.y),
      size: new PhysicalSize(m.size.width, m.size.height),
    };
  }

  const window_ = freeze({
    Window,
    UserAttentionType,
    getCurrentWindow,
    getAllWindows,
    currentMonitor: async () => monitorFrom(await invoke("plugin:window|current_monitor")),
    primaryMonitor: async () => monitorFrom(await invoke("plugin:window|primary_monitor")),
    monitorFromPoint: async (x, y) => monitorFrom(await invoke("plugin:window|monitor_from_point", { x: x, y: y })),
    availableMonitors: async () => (await invoke("plugin:window|available_monitors")).map(monitorFrom),
    cursorPosition: async () => {
      const p = await invoke("plugin:window|cursor_position");
      return new PhysicalPosition(p.x, p.y);
    },
  });

  // --- webview ------------------------------------------------------------------------

  class Webview {
    // A handle to an existing web view of a window; with options, asks the platform
    // to create it.
    constructor(window, label, options) {
      this.window = window;
      this.label = label;
      if (!options || options.skip) return;
      invoke("plugin:webview|create_webview", {
        windowLabel: window.label,
        options: Object.assign({}, options, { label: label }),
      }).then(
        () => this.emit(HostEvent.WEBVIEW_CREATED),
        (error) => this.emit("host://error", error)
      );
    }
    static getCurrent() {
      return getCurrentWebview();
    }
    static getAll() {
      return getAllWebviews();
    }
    static async getByLabel(label) {
      return (await getAllWebviews()).find((w) => w.label === label) || null;
    }

    listen(eventName, handler) {
      return listen(eventName, handler, { target: { kind: "Webview", label: this.label } });
    }
    once(eventName, handler) {
      return once(eventName, handler, { target: { kind: "Webview", label: this.label } });
    }
    emit(eventName, payload) {
      return emit(eventName, payload);
    }
    emitTo(target, eventName, payload) {
      return emitTo(target, eventName, payload);
    }

    async position() {
      const p = await invoke("plugin:webview|webview_position", { label: this.label });
      return new PhysicalPosition(p.x, p.y);
    }
    async size() {
      const s = await invoke("plugin:webview|webview_size", { label: this.label });
      return new PhysicalSize(s.width, s.height);
    }
    close() {
      return invoke("plugin:webview|webview_close", { label: this.label });
    }
    setSize(size) {
      return invoke("plugin:webview|set_webview_size", { label: this.label, value: sizeArg(size) });
    }
    setPosition(position) {
      return invoke("plugin:webview|set_webview_position", { label: this.label, value: positionArg(position) });
    }
    setFocus() {
      return invoke("plugin:webview|set_webview_focus", { label: this.label });
    }
    hide() {
      return invoke("plugin:webview|webview_hide", { label: this.label });
    }
    show() {
      return invoke("plugin:webview|webview_show", { label: this.label });
    }
    setZoom(scaleFactor) {
      return invoke("plugin:webview|set_webview_zoom", { label: this.label, value: scaleFactor });
    }
    reparent(window) {
      return invoke("plugin:webview|reparent", {
        label: this.label,
        window: typeof window === "string" ? window : window.label,
      });
    }
    clearAllBrowsingData() {
      return invoke("plugin:webview|clear_all_browsing_data", { label: this.label });
    }
    setBackgroundColor(color) {
      return invoke("plugin:webview|set_webview_background_color", { label: this.label, color: color });
    }
    internalToggleDevtools() {
      return invoke("plugin:webview|internal_toggle_devtools", { label: this.label });
    }
  }

  function getCurrentWebview() {
    const current = internals.metadata.currentWebview;
    return new Webview(new Window(current.windowLabel, { skip: true }), current.label, { skip: true });
  }

  async function getAllWebviews() {
    const list = await invoke("plugin:webview|get_all_webviews");
    return list.map((w) => new Webview(new Window(w.windowLabel, { skip: true }), w.label, { skip: true }));
  }

  const webview = freeze({ Webview, getCurrentWebview, getAllWebviews });

  // --- webviewWindow: a window with its one web view of the same label -----------------

  class WebviewWindow extends Window {
    constructor(label, options) {
      super(label, { skip: true });
      if (!options || options.skip) return;
      invoke("plugin:webview|create_webview_window", { options: Object.assign({}, options, { label: label }) }).then(
        () => this.emit(HostEvent.WEBVIEW_CREATED),
        (error) => this.emit("host://error", error)
      );
    }
    static getCurrent() {
      return getCurrentWebviewWindow();
    }
    static getAll() {
      return getAllWebviewWindows();
    }
    static async getByLabel(label) {
      return (await getAllWebviewWindows()).find((w) => w.label === label) || null;
    }
    eventTarget() {
      return windowTarget("WebviewWindow", this.label);
    }
  }
  // The web view's own requests apply to a window's web view too (its size and
  // position stay the window's).
  for (const name of ["setZoom", "reparent", "clearAllBrowsingData", "setBackgroundColor", "internalToggleDevtools"]) {
    WebviewWindow.prototype[name] = Webview.prototype[name];
  }

  function getCurrentWebviewWindow() {
    const current = internals.metadata.currentWebview;
    return new WebviewWindow(current.label, { skip: true });
  }

  async function getAllWebviewWindows() {
    const list = await invoke("plugin:webview|get_all_webviews");
    return list
      .filter((w) => w.windowLabel === w.label)
      .map((w) => new WebviewWindow(w.label, { skip: true }));
  }

  const webviewWindow = freeze({ WebviewWindow, getCurrentWebviewWindow, getAllWebviewWindows });

  // --- mocks: for tests of page code ----------------------------------------------------

  let mockedIpc = null;
  let mockedWindows = null;
  let realMetadata = null;

  function installMocks() {
    if (!mockedIpc && !mockedWindows) {
      internals.setMockHandler(null);
      return;
    }
    internals.setMockHandler((cmd, args, nativeInvoke) => {
      if (mockedWindows && cmd === "plugin:window|get_all_windows") return mockedWindows.slice();
      if (mockedIpc) return mockedIpc(cmd, args);
      return nativeInvoke(cmd, args);
    });
  }

  const mocks = freeze({
    // Every call goes to the handler, which answers it (or throws).
    mockIPC(handler) {
      mockedIpc = handler;
      installMocks();
    },
    // The page acts as if it lived in window `current`, beside the others.
    mockWindows(current, ...additionalWindows) {
      if (realMetadata === null) realMetadata = internals.metadata;
      internals.metadata = Object.assign({}, realMetadata, {
        currentWindow: { label: current },
        currentWebview: { windowLabel: current, label: current },
      });
      mockedWindows = [current, ...additionalWindows];
      installMocks();
    },
    clearMocks() {
      mockedIpc = null;
      mockedWindows = null;
      if (realMetadata !== null) internals.metadata = realMetadata;
      realMetadata = null;
      installMocks();
    },
  });

  const host = {};
  const member = (value) => ({ value: value, enumerable: true, writable: false, configurable: false });
  Object.defineProperties(host, {
    app: member(app),
    core: member(core),
    dpi: member(dpi),
    event: member(event),
    image: member(image),
    menu: member(menu),
    mocks: member(mocks),
    path: member(path),
    tray: member(tray),
    webview: member(webview),
    webviewWindow: member(webviewWindow),
    window: member(window_),
  });
  Object.defineProperty(window, "__HOST__", member(host));
})();
