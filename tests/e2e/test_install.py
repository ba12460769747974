"""The installed program: `cmake --install` puts the program, its desktop entry and
its icons where a desktop looks for them; a quellmarch:// link opened as a
browser opens it (`gio open`, the system's default handler for the scheme)
reaches the program through that entry; the Debian package holds the same files
under /usr, depends on the libraries that the program uses and passes lintian,
and its program, run as /usr/bin/quellmarch-desktop, tells the page that it came
from the package; the program names no folder of the machine it was built on.

Nothing here needs root or changes the machine: dpkg installs into a private
root with its own database and log, and the package's program runs as
/usr/bin/quellmarch-desktop in a mount namespace of its own."""

import configparser
import ctypes
import json
import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest

from e2e import BINARY, ROOT, ShellTestCase, wait_until

BUILD_DIR = os.environ.get("QUELLMARCH_BUILD_DIR", os.path.dirname(os.path.dirname(BINARY)))
APP_ID = "com.dovrantel.quellmarch"
ENTRY = os.path.join("share", "applications", APP_ID + ".desktop")

# Icon files in the hicolor theme: (folder under share/icons/hicolor, source in icons/, pixel size).
ICONS = [
    ("32x32/apps", "32x32.png", 32),
    ("128x128/apps", "128x128.png", 128),
    ("128x128@2/apps", "128x128@2x.png", 256),
    ("256x256/apps", "128x128@2x.png", 256),
]

ENTRY_KEYS = {
    "Type": "Application",
    "Name": "Quellmarch",
    "Exec": "quellmarch-desktop %u",
    "TryExec": "quellmarch-desktop",
    "Icon": APP_ID,
    "Terminal": "false",
    "MimeType": "x-scheme-handler/quellmarch;",
    # The program's windows have this class: a panel finds the entry's name and icon for them.
    "StartupWMClass": "quellmarch-desktop",
}


# The programs that dpkg runs for a package (ldconfig, start-stop-daemon) are in
# the sbin folders, which a user's PATH on Debian does not name.
SBIN_FOLDERS = ("/usr/local/sbin", "/usr/sbin", "/sbin")

# Of <sched.h> and <sys/mount.h>.
CLONE_NEWNS = 0x00020000
CLONE_NEWUSER = 0x10000000
MS_RDONLY = 0x1
MS_REC = 0x4000
MS_PRIVATE = 0x40000


def install(prefix):
    result = subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", prefix], capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError("cmake --install failed: " + result.stdout + result.stderr)


def png_size(path):
    with open(path, "rb") as png:
        head = png.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path + " is not a PNG file"
    return struct.unpack(">II", head[16:24])


def read_entry(path):
    entry = configparser.ConfigParser(interpolation=None, strict=True)
    entry.optionxform = str  # keys are case-sensitive
    with open(path, encoding="utf-8") as text:
        entry.read_file(text)
    return dict(entry["Desktop Entry"])


def read_bytes(path):
    with open(path, "rb") as data:
        return data.read()


def build_machine_folders():
    """The folders of this build that a program built here could name: the
    source root and the build folder, also as the paths they resolve to."""
    folders = {ROOT, os.path.realpath(ROOT), os.path.abspath(BUILD_DIR), os.path.realpath(BUILD_DIR)}
    return sorted(folders)


def build_package(folder):
    """The Debian package, built by cpack into the folder."""
    result = subprocess.run(["cpack", "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"), "-B", folder],
                            capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError("cpack failed: " + result.stdout + result.stderr)
    packages = [name for name in os.listdir(folder) if name.endswith(".deb")]
    if len(packages) != 1:
        raise AssertionError("cpack wrote %r" % packages)
    return os.path.join(folder, packages[0])


_built = {}


def built_package():
    """The package, built once for all the tests of this module."""
    if "package" not in _built:
        folder = tempfile.mkdtemp(prefix="quellmarch-package-")
        _built["folder"] = folder
        _built["package"] = build_package(folder)
    return _built["package"]


def tearDownModule():
    if "folder" in _built:
        shutil.rmtree(_built["folder"], ignore_errors=True)


def dpkg_install(package, root):
    """Installs the package with dpkg into a private root, with the root's own
    database and log: the machine's /var/log/dpkg.log is left alone. dpkg's result."""
    for sub in ("info", "updates", "triggers"):
        os.makedirs(os.path.join(root, "var", "lib", "dpkg", sub))
    os.makedirs(os.path.join(root, "var", "log"))
    open(os.path.join(root, "var", "lib", "dpkg", "status"), "w").close()
    path = [folder for folder in os.environ.get("PATH", "").split(os.pathsep) if folder]
    env = dict(os.environ, PATH=os.pathsep.join(path + [folder for folder in SBIN_FOLDERS if folder not in path]))
    return subprocess.run(["dpkg", "--root=" + root, "--log=" + os.path.join(root, "var", "log", "dpkg.log"),
                           "--force-depends", "--force-script-chrootless", "--force-not-root", "-i", package],
                          env=env, capture_output=True, text=True)


def in_usr_bin_of(root):
    """For a child process, before it starts its program: a mount namespace of its
    own (in a user namespace of its own, where the user is not root) in which
    /usr/bin shows the files of the root's usr/bin over the machine's. Its mounts
    reach no other process."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.mount.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_ulong, ctypes.c_char_p]
    uid, gid = os.getuid(), os.getgid()
    layers = "lowerdir=%s:/usr/bin" % os.path.join(root, "usr", "bin")

    def check(result, what):
        if result != 0:
            error = ctypes.get_errno()
            raise OSError(error, "%s: %s" % (what, os.strerror(error)))

    def write(path, text):
        with open(path, "w") as out:
            out.write(text)

    def prepare():
        check(libc.unshare(CLONE_NEWNS if uid == 0 else CLONE_NEWNS | CLONE_NEWUSER), "unshare")
        if uid != 0:
            # The user stays who they are: only the namespace's mounts are theirs.
            write("/proc/self/setgroups", "deny")
            write("/proc/self/uid_map", "%d %d 1" % (uid, uid))
            write("/proc/self/gid_map", "%d %d 1" % (gid, gid))
        check(libc.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None), "making the mounts private")
        check(libc.mount(b"overlay", b"/usr/bin", b"overlay", MS_RDONLY, layers.encode()), "mounting /usr/bin")

    return prepare


class InstalledFiles:
    """Checks shared by the installation and the package: `root` is the folder
    that holds bin/ and share/."""

    def check_installed_files(self, root):
        program = os.path.join(root, "bin", "quellmarch-desktop")
        self.assertTrue(os.path.isfile(program) and os.access(program, os.X_OK), program)
        # Its messages name source files from the project's root, and its debug
        # information (kept by `cmake --install`) no folder of this machine either.
        data = read_bytes(program)
        named = {folder: data.count(folder.encode()) for folder in build_machine_folders()}
        self.assertEqual(named, dict.fromkeys(named, 0), program)

        entry_path = os.path.join(root, ENTRY)
        validation = subprocess.run(["desktop-file-validate", entry_path], capture_output=True, text=True)
        self.assertEqual((validation.returncode, validation.stdout + validation.stderr), (0, ""))
        entry = read_entry(entry_path)
        self.assertEqual({key: entry.get(key) for key in ENTRY_KEYS}, ENTRY_KEYS)

        for folder, source, size in ICONS:
            with self.subTest(icon=folder):
                path = os.path.join(root, "share", "icons", "hicolor", folder, entry["Icon"] + ".png")
                self.assertEqual(png_size(path), (size, size))
                self.assertEqual(read_bytes(path), read_bytes(os.path.join(ROOT, "icons", source)))


class InstallTest(InstalledFiles, unittest.TestCase):
    def test_install_puts_the_program_entry_and_icons_under_the_prefix(self):
        prefix = tempfile.mkdtemp(prefix="quellmarch-install-")
        self.addCleanup(shutil.rmtree, prefix, ignore_errors=True)
        install(prefix)
        self.check_installed_files(prefix)


class PackageTest(InstalledFiles, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.package = built_package()

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="quellmarch-package-test-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)

    def field(self, name):
        return subprocess.run(["dpkg-deb", "-f", self.package, name], capture_output=True, text=True,
                              check=True).stdout.strip()

    def dependencies(self):
        """The Depends field as (package, relation, version) triples."""
        found = []
        for item in self.field("Depends").split(","):
            name, _, constraint = item.strip().partition(" ")
            relation, _, version = constraint.strip("()").partition(" ")
            found.append((name, relation, version))
        return found

    def test_name_version_and_architecture(self):
        architecture = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                                      check=True).stdout.strip()
        self.assertEqual((self.field("Package"), self.field("Version"), self.field("Architecture")),
                         ("quellmarch-desktop", "0.1.6", architecture))
        self.assertEqual(os.path.basename(self.package), "quellmarch-desktop_0.1.6_%s.deb" % architecture)

    def test_holds_the_installed_files_under_usr(self):
        unpacked = os.path.join(self.folder, "unpacked")
        subprocess.run(["dpkg-deb", "-x", self.package, unpacked], check=True)
        self.assertEqual(os.listdir(unpacked), ["usr"])
        self.check_installed_files(os.path.join(unpacked, "usr"))

    def test_depends_on_the_libraries_the_program_uses_as_installed_here(self):
        names = [name for name, _relation, _version in self.dependencies()]
        for needed in ("libwebkit2gtk-4.1-0", "libgtk-3-0", "libglib2.0-0", "libstdc++6", "libc6"):
            self.assertIn(needed, names)
        # Each dependency is met by this machine, where the program was built and runs.
        for name, relation, version in self.dependencies():
            with self.subTest(dependency=name):
                installed = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", name], capture_output=True,
                                           text=True)
                self.assertEqual(installed.returncode, 0, name + " is not installed")
                if relation:
                    met = subprocess.run(["dpkg", "--compare-versions", installed.stdout, relation, version])
                    self.assertEqual(met.returncode, 0, "%s %s is not %s %s"
                                     % (name, installed.stdout, relation, version))

    def test_lintian_finds_no_error_warning_or_missing_hardening(self):
        result = subprocess.run(["lintian", "--info", "--display-info", self.package], capture_output=True,
                                text=True, timeout=600)
        found = [line for line in result.stdout.splitlines()
                 if re.match(r"[EW]: ", line) or re.match(r"I: [^ ]+ hardening-", line)]
        self.assertEqual((found, result.returncode), ([], 0), result.stdout + result.stderr)

    def test_dpkg_lists_the_program_at_its_installed_path(self):
        # dpkg into a private root: the program runs as /usr/bin/quellmarch-desktop,
        # the path that tells the running program that it came from the package.
        root = os.path.join(self.folder, "root")
        result = dpkg_install(self.package, root)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        with open(os.path.join(root, "var", "lib", "dpkg", "info", "quellmarch-desktop.list")) as listed:
            self.assertIn("/usr/bin/quellmarch-desktop", listed.read().splitlines())
        self.assertTrue(os.access(os.path.join(root, "usr", "bin", "quellmarch-desktop"), os.X_OK))
        # dpkg wrote its one log in the root, not the machine's.
        with open(os.path.join(root, "var", "log", "dpkg.log"), encoding="utf-8") as log:
            logged = [line.split(" ", 2)[2] for line in log.read().splitlines()]
        self.assertIn("install quellmarch-desktop:%s <none> 0.1.6" % self.field("Architecture"), logged)
        self.assertIn("status installed quellmarch-desktop:%s 0.1.6" % self.field("Architecture"), logged)


class PackagedProgramTest(ShellTestCase):
    """The package's program, installed by dpkg into a private root, tells the
    page that it came from the package when it runs as /usr/bin/quellmarch-desktop,
    and only then."""

    def setUp(self):
        super().setUp()
        self.root = os.path.join(self.desktop.home, "root")
        installed = dpkg_install(built_package(), self.root)
        self.assertEqual(installed.returncode, 0, installed.stdout + installed.stderr)

    def bundle_type(self, program, **spawn):
        """What the page's getBundleType() answers in the program."""
        env = dict(self.desktop.env, QUELLMARCH_WEB_URL="http://localhost:3000/?scenario=app-commands")
        with open(os.path.join(self.desktop.home, "program.err"), "w") as err:
            self.desktop.spawn([program], env=env, stdout=subprocess.DEVNULL, stderr=err, **spawn)
        return self.app.wait_report("app-commands", "answers")["data"]["bundleType"]

    def test_run_as_usr_bin_quellmarch_desktop_it_is_the_packages(self):
        answer = self.bundle_type("/usr/bin/quellmarch-desktop", preexec_fn=in_usr_bin_of(self.root))
        self.assertEqual(answer, {"value": "deb"})

    def test_run_from_anywhere_else_it_is_not(self):
        answer = self.bundle_type(os.path.join(self.root, "usr", "bin", "quellmarch-desktop"))
        self.assertEqual(answer, {"value": None})


class LinkFromBrowserTest(ShellTestCase):
    """The installation in the desktop's own prefix, found through XDG_DATA_DIRS
    and PATH as a desktop finds an installed application."""

    def setUp(self):
        super().setUp()
        self.prefix = os.path.join(self.desktop.home, "prefix")
        install(self.prefix)
        applications = os.path.join(self.prefix, "share", "applications")
        database = self.desktop.run(["update-desktop-database", applications])
        self.assertEqual(database.returncode, 0, database.stderr)
        self.env = dict(self.desktop.env,
                        PATH=os.path.join(self.prefix, "bin") + ":" + self.desktop.env["PATH"],
                        XDG_DATA_DIRS=os.path.join(self.prefix, "share") + ":/usr/share",
                        QUELLMARCH_WEB_URL="http://localhost:3000/?scenario=deep-links")

    def open_link(self, link):
        # The program that gio starts inherits its output: a file, not a pipe
        # that would stay open after gio has ended.
        errors = os.path.join(self.desktop.home, "gio-open.err")
        with open(errors, "w") as err:
            code = subprocess.run(["gio", "open", link], env=self.env, stdout=subprocess.DEVNULL, stderr=err,
                                  timeout=60).returncode
        with open(errors, encoding="utf-8", errors="replace") as err:
            self.assertEqual(code, 0, err.read())

    def window_program(self, window):
        """The real path of the program that owns a window."""
        pid = int(self.desktop.run(["xdotool", "getwindowpid", str(window)]).stdout)
        return os.path.realpath("/proc/%d/exe" % pid)

    def received_links(self):
        return [json.loads(r["data"]["detail"])["url"] for r in self.app.reports("deep-links", "message")]

    def test_the_default_handler_for_the_scheme_is_the_installed_entry(self):
        result = self.desktop.run(["gio", "mime", "x-scheme-handler/quellmarch"], env=self.env)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(APP_ID + ".desktop", result.stdout.splitlines()[0])

    def test_a_first_launch_through_a_link_keeps_it_as_the_current_link(self):
        self.open_link("quellmarch://from-browser")
        current = self.app.wait_report("deep-links", "current")
        self.assertEqual(current["data"], {"value": ["quellmarch://from-browser"]})
        window = wait_until(lambda: self.desktop.windows_named("Quellmarch"), what="the window")[0]
        self.assertEqual(self.window_program(window), os.path.join(os.path.realpath(self.prefix), "bin",
                                                                   "quellmarch-desktop"))
        wm_class = self.desktop.run(["xprop", "-id", str(window), "WM_CLASS"]).stdout
        self.assertIn('"%s"' % ENTRY_KEYS["StartupWMClass"], wm_class)

    def test_a_link_opened_while_it_runs_reaches_its_page(self):
        self.desktop.spawn([os.path.join(self.prefix, "bin", "quellmarch-desktop")], env=self.env)
        self.assertEqual(self.app.wait_report("deep-links", "current")["data"], {"value": None})
        window = wait_until(lambda: self.desktop.windows_named("Quellmarch"), what="the window")[0]

        self.open_link("quellmarch://from-browser/open?id=7")
        wait_until(self.received_links, what="the deep link")
        self.assertEqual(self.received_links(), ["quellmarch://from-browser/open?id=7"])
        self.assertEqual(self.desktop.windows_named("Quellmarch"), [window])


if __name__ == "__main__":
    unittest.main()
