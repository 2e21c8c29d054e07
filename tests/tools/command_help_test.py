"""Help beyond --help: the bash and zsh completion scripts that the build
makes from the command's option table, where `cmake --install` puts them
beside the manual page, and the nearest name offered for a mistyped command
or option.
Usage: PELORIN_COMMAND=PELORIN PELORIN_COMPLETION_DIR=DIR PELORIN_CMAKE=CMAKE PELORIN_BUILD_DIR=DIR
       PELORIN_SETTINGS_PRINT=PRINTER python3 -m pytest command_help_test.py"""
import os
import pty
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from command_helpers import ToolCase, from_environment, run, test_signal  # noqa: E402

COMPLETION_DIR = os.path.abspath(from_environment("PELORIN_COMPLETION_DIR"))
CMAKE = from_environment("PELORIN_CMAKE")
BUILD_DIR = os.path.abspath(from_environment("PELORIN_BUILD_DIR"))
SETTINGS_PRINT = from_environment("PELORIN_SETTINGS_PRINT")
SUBCOMMANDS = ("encode", "decode", "info")


def help_options(*command):
    """The option names that `pelorin [COMMAND] --help` lists."""
    result = run(*command, "--help")
    assert result.returncode == 0, result.stderr
    options = set()
    for line in result.stdout.splitlines():
        head = line.strip().split(" ")[0]
        if head.startswith("-"):
            options.update(head.split(","))
    return options


def bash_complete(script, words, cwd):
    """COMPREPLY after the completion function ran on words, the last of
    them the word under the cursor, as bash's programmable completion calls it."""
    driver = 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _pelorin; printf "%s\\n" "${COMPREPLY[@]}"'
    result = subprocess.run(["bash", "--norc", "--noprofile", "-c", driver, "bash", script, *words],
                            capture_output=True, text=True, cwd=cwd, timeout=30)
    assert result.returncode == 0 and result.stderr == "", result.stderr
    return set(line for line in result.stdout.splitlines() if line)


def encode_settings():
    """The table of encode settings: (name, kind, value name, lowest, highest) each."""
    result = subprocess.run([SETTINGS_PRINT, "--values"], capture_output=True, text=True, check=True, timeout=30)
    rows = [line.split("\t") for line in result.stdout.splitlines()]
    return [(name, kind, value, float(lowest), float(highest)) for name, kind, value, lowest, highest in rows]


def make_fixture(directory):
    """A file and a directory that both start with "so"."""
    open(os.path.join(directory, "song.wav"), "wb").close()
    os.mkdir(os.path.join(directory, "sounds"))


class BashCompletion(ToolCase):
    def setUp(self):
        super().setUp()
        self.script = os.path.join(COMPLETION_DIR, "pelorin")
        make_fixture(self.dir)

    def complete(self, *words):
        return bash_complete(self.script, ["pelorin", *words], self.dir)

    def test_offers_every_option_of_each_help_and_no_other(self):
        self.assertEqual(self.complete("-"), help_options())
        for command in SUBCOMMANDS:
            with self.subTest(command=command):
                self.assertEqual(self.complete(command, "in.wav", "-"), help_options(command))

    def test_completes_commands_values_and_files(self):
        cases = [
            (("",), set(SUBCOMMANDS)),
            (("d",), {"decode"}),
            (("encode", "--q"), {"--quality", "--quiet"}),
            (("encode", "--quality", ""), {"reference", "high", "max"}),
            (("encode", "--mode", ""), {"1", "2", "3", "4"}),
            # bash splits --mode=3 at the '=' into three words.
            (("encode", "--mode", "=", ""), {"1", "2", "3", "4"}),
            (("encode", "--mode", "=", "3"), {"3"}),
            (("decode", "a.frames", "--type", "fl"), {"flac"}),
            (("encode", "--rate", ""), set()),
            (("encode", "-j", ""), set()),
            (("encode", "so"), {"song.wav", "sounds"}),
            (("encode", "--downmix", "so"), {"song.wav", "sounds"}),
            (("encode", "song.wav", "-o", "so"), {"song.wav", "sounds"}),
            (("encode", "--out-dir", "so"), {"sounds"}),
            (("info", "--rate", "8000", "so"), {"song.wav", "sounds"}),
            # Options of another subcommand are not offered.
            (("info", "--j"), {"--json"}),
            (("decode", "--js"), set()),
        ]
        for words, expected in cases:
            with self.subTest(words=words):
                self.assertEqual(self.complete(*words), expected)

    def test_offers_what_the_table_of_settings_lets_each_encode_option_take(self):
        files = {"song.wav", "sounds"}
        for name, kind, value, lowest, highest in encode_settings():
            option = "--" + name
            if value.startswith("[="):
                # A flag that may take a word after its '=' only.
                cases = [((option, "=", ""), set(value[2:-1].split("|"))), ((option, "so"), files)]
            elif kind == "flag":
                cases = [((option, "so"), files)]
            elif kind == "name":
                cases = [((option, ""), set(value.split("|"))), ((option, "=", ""), set(value.split("|")))]
            elif kind == "whole" and highest - lowest < 16:
                cases = [((option, ""), {str(n) for n in range(int(lowest), int(highest) + 1)})]
            elif value in ("FILE", "DIR"):
                cases = [((option, "so"), files if value == "FILE" else {"sounds"})]
            else:
                # A number to type, or text the setting reads itself: nothing to offer.
                cases = [((option, ""), set())]
            for words, expected in cases:
                with self.subTest(words=words):
                    self.assertEqual(self.complete("encode", *words), expected)

    def test_type_offers_the_formats_decode_writes(self):
        offered = self.complete("decode", "--type", "")
        self.assertTrue({"wav", "flac", "aiff", "aif", "ogg", "oga"} <= offered, offered)
        for name in sorted(offered):
            with self.subTest(type=name):
                result = run("decode", self.path("none.frames"), "-o", "-", "--type", name, "--rate", "8000")
                # A format the command knows fails only for the missing file.
                self.assertEqual(result.returncode, 1, result.stderr)


class ZshSession:
    """An interactive zsh on a terminal of its own, with the completion
    system and a key (^T, which begins no other binding, so zle runs it at
    once) that writes the edited line to a file."""

    def __init__(self, directory):
        self.directory = directory
        self.shown = os.path.join(directory, "shown-line")
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(directory)
            # A terminal zsh can edit lines on, whatever the test runner's is.
            os.execvpe("zsh", ["zsh", "-f", "-i"], dict(os.environ, TERM="xterm", HOME=directory))
        setup = ("fpath=(%s $fpath); autoload -Uz compinit; compinit -u -D; setopt menu_complete; "
                 "shown=0; show() { print -r -- \"$BUFFER\" >| %s; (( shown++ )); print -n \"[shown $shown]\" }; "
                 "zle -N show; bindkey '^T' show; PS1='READ''Y>'\n"
                 % (COMPLETION_DIR, self.shown))
        self.shown_count = 0
        os.write(self.fd, setup.encode())
        # The prompt, not the echo of this line, which spells it apart.
        self.read_until(b"READY>")

    def read_until(self, marker, seconds=20):
        seen = b""
        deadline = time.time() + seconds
        while marker not in seen and time.time() < deadline:
            ready, _, _ = select.select([self.fd], [], [], 0.1)
            if ready:
                seen += os.read(self.fd, 4096)
        assert marker in seen, seen

    def line_after_tab(self, typed):
        """The line as it stands after typed and one Tab; then clears it.
        zle reads the keys in order, so ^T runs once the Tab's completion
        is done; its numbered mark on the terminal says the line is written."""
        os.write(self.fd, typed.encode() + b"\t\x14")
        self.shown_count += 1
        self.read_until(b"[shown %d]" % self.shown_count)
        with open(self.shown) as f:
            line = f.read().rstrip("\n")
        os.write(self.fd, b"\x15")  # ^U: an empty line for the next case
        return line

    def close(self):
        os.write(self.fd, b"\x04")
        os.close(self.fd)
        os.waitpid(self.pid, 0)


@unittest.skipIf(shutil.which("zsh") is None, "zsh is not installed (scripts/packages/docs.txt lists it)")
class ZshCompletion(ToolCase):
    def test_completes_commands_options_values_and_files(self):
        make_fixture(self.dir)
        session = ZshSession(self.dir)
        self.addCleanup(session.close)
        cases = [
            ("pelorin enc", "pelorin encode "),
            ("pelorin --vers", "pelorin --version "),
            # A long option's value may follow an '='; a menu of several values starts at the first.
            ("pelorin encode --qual", "pelorin encode --quality="),
            ("pelorin encode --quality h", "pelorin encode --quality high "),
            ("pelorin encode --mode=", "pelorin encode --mode=1"),
            ("pelorin encode --split-channels=", "pelorin encode --split-channels=several "),
            ("pelorin encode --update=h", "pelorin encode --update=hash "),
            ("pelorin decode a.frames --type fl", "pelorin decode a.frames --type flac "),
            ("pelorin info --js", "pelorin info --json "),
            ("pelorin info son", "pelorin info song.wav "),
            ("pelorin encode --out-dir so", "pelorin encode --out-dir sounds/"),
            # --json is info's, not decode's: nothing to complete.
            ("pelorin decode --js", "pelorin decode --js"),
        ]
        for typed, expected in cases:
            with self.subTest(typed=typed):
                self.assertEqual(session.line_after_tab(typed), expected)


class Installed(unittest.TestCase):
    def test_completions_and_manual_land_where_the_shells_look(self):
        with tempfile.TemporaryDirectory() as prefix:
            result = subprocess.run([CMAKE, "--install", BUILD_DIR, "--prefix", prefix], capture_output=True,
                                    text=True, timeout=300)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            bash = os.path.join(prefix, "share", "bash-completion", "completions", "pelorin")
            zsh = os.path.join(prefix, "share", "zsh", "site-functions", "_pelorin")
            for installed, built in ((bash, "pelorin"), (zsh, "_pelorin")):
                with self.subTest(installed=installed):
                    with open(installed) as f, open(os.path.join(COMPLETION_DIR, built)) as g:
                        self.assertEqual(f.read(), g.read())
            with open(zsh) as f:
                self.assertEqual(f.readline(), "#compdef pelorin\n")
            self.assertEqual(bash_complete(bash, ["pelorin", "info", "-"], prefix), help_options("info"))
            if os.path.exists(os.path.join(BUILD_DIR, "tools", "pelorin.1")):
                manual = os.path.join(prefix, "share", "man", "man1", "pelorin.1")
                self.assertTrue(os.path.getsize(manual) > 0, manual)
            self.assertTrue(os.access(os.path.join(prefix, "bin", "pelorin"), os.X_OK))


class DidYouMean(ToolCase):
    def test_mistyped_commands_and_options_get_the_nearest_name(self):
        source = self.mono("in.wav", test_signal(300))
        frames = self.path("a.frames")
        cases = [
            (["encdoe", source], "encdoe is not a command; did you mean encode?"),
            (["ecnode", source], "ecnode is not a command; did you mean encode?"),
            (["decod", frames], "decod is not a command; did you mean decode?"),
            (["inof", frames], "inof is not a command; did you mean info?"),
            (["Info", frames], "Info is not a command; did you mean info?"),
            # Two edits are a slip in a name of six letters, too many in one of four.
            (["enkoda", source], "enkoda is not a command; did you mean encode?"),
            (["imfa", frames], "imfa is not a command; give encode, decode or info"),
            (["transcode", source], "transcode is not a command; give encode, decode or info"),
            (["x", source], "x is not a command; give encode, decode or info"),
            (["--verison"], "--verison is not an option; did you mean --version?"),
            (["encode", source, "--qualty", "high"], "--qualty is not an option of encode; did you mean --quality?"),
            (["encode", "--qualty=high", source], "--qualty is not an option of encode; did you mean --quality?"),
            (["encode", source, "--donwmix"], "--donwmix is not an option of encode; did you mean --downmix?"),
            (["info", frames, "--jsn"], "--jsn is not an option of info; did you mean --json?"),
            (["decode", frames, "-o", "a.wav", "--rate", "8000", "--tpye", "wav"],
             "--tpye is not an option of decode; did you mean --type?"),
            # The dashes do not count as letters: rate has four.
            (["info", frames, "--reta", "8000"], None),
            # The option belongs to another subcommand and is not near one of this one's.
            (["decode", frames, "-o", "a.wav", "--rate", "8000", "--json"],
             "The following argument was not expected: --json"),
        ]
        for args, problem in cases:
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.returncode, 2, result.stderr)
                lines = result.stderr.splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                if problem is None:
                    self.assertNotIn("did you mean", lines[0])
                else:
                    self.assertTrue(lines[0].startswith("pelorin: %s (see pelorin" % problem), lines[0])
        self.assertEqual(sorted(os.listdir(self.dir)), ["in.wav"], "bad usage touched no file")
