#!/usr/bin/env python3
"""The release command's refusals, its packaging step and the signing step, on the programs
this (stand-in) build made. A release of the real runtime cannot be built here, so the
packaging step gets a copy of the updater with the stand-in flag cleared; the full signed
build from a runtime folder is scripts/test-signed-build.sh.

    test_release.py ARDVANE_EXE DEPLOY_EXE SOLLIX_EXE SOURCE_ROOT STANDIN_RUNTIME_DIR"""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

import pefile

ARDVANE, DEPLOY, SOLLIX, ROOT, STANDIN_RUNTIME = (pathlib.Path(a) for a in sys.argv[1:6])
del sys.argv[1:6]
RELEASE_TOOL = ROOT / "scripts" / "release_tool.py"
sys.dont_write_bytecode = True  # nothing into the source tree
sys.path.insert(0, str(ROOT / "scripts"))
import release_tool  # noqa: E402


def run(*command, **env):
    return subprocess.run([str(c) for c in command], capture_output=True, text=True,
                          env=dict(os.environ, **env))


def unmarked_copy(exe, to):
    """The updater as a build from a real runtime folder marks it: flag cleared."""
    pe = pefile.PE(exe)
    pe.VS_FIXEDFILEINFO[0].FileFlags &= ~release_tool.VS_FF_SPECIALBUILD
    pe.write(str(to))
    pe.close()
    return to


def throwaway_certificate(folder):
    cert, key = folder / "cert.pem", folder / "key.pem"
    made = run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
               "-subj", "/CN=Ardvane test signer", "-addext", "extendedKeyUsage=codeSigning",
               "-keyout", key, "-out", cert)
    assert made.returncode == 0, made.stderr
    return cert, key


class Work(unittest.TestCase):
    def setUp(self):
        self.work = pathlib.Path(tempfile.mkdtemp(prefix="release-test."))
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)


class Refusals(Work):
    def assertRefused(self, result, *words):
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        for word in words:
            self.assertIn(word, result.stderr)

    def test_release_without_runtime_folder_is_refused_before_building(self):
        for args in ([], [""]):
            with self.subTest(args=args):
                result = run("bash", ROOT / "scripts/release.sh", *args,
                             RELEASE_BUILD_DIR=self.work / "build", RELEASE_DIR=self.work / "release")
                self.assertRefused(result, "refused", "STAND-IN", "usage: scripts/release.sh RUNTIME_DIR")
                self.assertEqual(list(self.work.iterdir()), [])

    def test_release_of_the_stand_in_runtime_folder_is_refused_before_building(self):
        result = run("bash", ROOT / "scripts/release.sh", STANDIN_RUNTIME,
                     RELEASE_BUILD_DIR=self.work / "build", RELEASE_DIR=self.work / "release")
        self.assertRefused(result, "refused", "libcef.dll is the generated STAND-IN runtime library")
        self.assertEqual(list(self.work.iterdir()), [])

    def test_folder_without_runtime_library_is_refused(self):
        result = run(sys.executable, RELEASE_TOOL, "check-runtime", self.work)
        self.assertRefused(result, "no libcef.dll")

    def test_packaging_a_stand_in_updater_is_refused_and_writes_nothing(self):
        out = self.work / "release"
        ardvane = unmarked_copy(ARDVANE, self.work / "Ardvane.exe")
        for a, d, marked in ((ARDVANE, DEPLOY, ARDVANE), (ardvane, DEPLOY, DEPLOY)):
            with self.subTest(marked.name):
                result = run(sys.executable, RELEASE_TOOL, "package", "--ardvane", a, "--deploy", d, "--sollix", SOLLIX,
                             "--out", out)
                self.assertRefused(result, f"{marked} carries the STAND-IN browser runtime")
                self.assertFalse(out.exists())


class PackagingStep(Work):
    def package(self, ardvane, sollix, deploy=None):
        out = self.work / "dist" / "release"
        deploy = deploy or self.deploy()
        return out, run(sys.executable, RELEASE_TOOL, "package", "--ardvane", ardvane, "--deploy", deploy,
                        "--sollix", sollix, "--out", out)

    def deploy(self):
        copy = self.work / "unmarked" / "ArdvaneDeploy.exe"
        if not copy.exists():
            copy.parent.mkdir(exist_ok=True)
            unmarked_copy(DEPLOY, copy)
        return copy

    def test_release_folder_holds_the_three_programs_their_sums_and_the_note(self):
        ardvane = unmarked_copy(ARDVANE, self.work / "Ardvane.exe")
        out, result = self.package(ardvane, SOLLIX)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(p.name for p in out.iterdir()),
                         ["Ardvane.exe", "ArdvaneDeploy.exe", "RELEASE.txt", "SHA256SUMS", "Sollix.exe"])
        self.assertEqual((out / "Ardvane.exe").read_bytes(), ardvane.read_bytes())
        self.assertEqual((out / "ArdvaneDeploy.exe").read_bytes(), self.deploy().read_bytes())
        self.assertEqual((out / "Sollix.exe").read_bytes(), SOLLIX.read_bytes())
        checked = subprocess.run(["sha256sum", "--check", "--strict", "SHA256SUMS"], cwd=out,
                                 capture_output=True, text=True)
        self.assertEqual(checked.stdout, "Ardvane.exe: OK\nArdvaneDeploy.exe: OK\nSollix.exe: OK\n", checked.stderr)

        archive = release_tool.embedded_archive(ardvane)
        note = (out / "RELEASE.txt").read_text().splitlines()
        self.assertEqual(note, [
            "Ardvane (updater), ArdvaneDeploy (unattended deployment) and Sollix (browser helper)",
            "Browser runtime: 107.1.11 (libcef.dll file version 107.1.11.0)",
            f"Payload archive: {len(archive):,} bytes, 72 entries",
            "Signed: no",
        ])

    def test_a_new_release_replaces_the_old_one_whole(self):
        ardvane = unmarked_copy(ARDVANE, self.work / "Ardvane.exe")
        out = self.work / "dist" / "release"
        out.mkdir(parents=True)
        (out / "old-file.txt").write_text("from an earlier release\n")
        _, result = self.package(ardvane, SOLLIX)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn("old-file.txt", os.listdir(out))
        self.assertEqual(os.listdir(out.parent), ["release"])  # no work folder left behind

    def test_programs_that_do_not_belong_together_are_refused(self):
        ardvane = unmarked_copy(ARDVANE, self.work / "Ardvane.exe")
        other_helper = self.work / "other" / "Sollix.exe"
        other_helper.parent.mkdir()
        other_helper.write_bytes(SOLLIX.read_bytes() + b"\0")
        cert, key = throwaway_certificate(self.work)
        signed_ardvane = self.work / "signed" / "Ardvane.exe"
        signed_ardvane.parent.mkdir()
        shutil.copyfile(ardvane, signed_ardvane)
        signing = run("bash", ROOT / "scripts/sign-exe.sh", signed_ardvane, cert, key)
        self.assertEqual(signing.returncode, 0, signing.stderr)
        other_deploy = self.work / "other" / "ArdvaneDeploy.exe"
        archive = release_tool.embedded_archive(self.deploy())
        with open(self.deploy(), "rb") as f:
            data = f.read()
        other_deploy.write_bytes(data.replace(archive, archive[:-1] + bytes([archive[-1] ^ 1]), 1))
        cases = {
            "helper not the packed one": (ardvane, other_helper, None, "is not the helper packed into"),
            "deployment program with another archive": (ardvane, SOLLIX, other_deploy,
                                                        "does not carry the same payload archive"),
            "only the updater signed": (signed_ardvane, SOLLIX, None,
                                        "only some of the programs are signed: Ardvane.exe signed, "
                                        "ArdvaneDeploy.exe unsigned, Sollix.exe unsigned"),
        }
        for name, (a, s, d, message) in cases.items():
            with self.subTest(name):
                out, result = self.package(a, s, d)
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)
                self.assertFalse(out.exists())


class SigningStep(Work):
    """scripts/sign-exe.sh, which the build runs after linking each program."""

    def test_signed_programs_are_accepted_against_the_certificate(self):
        cert, key = throwaway_certificate(self.work)
        for program in (ARDVANE, DEPLOY, SOLLIX):
            with self.subTest(program.name):
                exe = self.work / program.name
                shutil.copyfile(program, exe)
                signing = run("bash", ROOT / "scripts/sign-exe.sh", exe, cert, key)
                self.assertEqual(signing.returncode, 0, signing.stderr)
                self.assertTrue(release_tool.is_signed(exe))
                verified = run("osslsigncode", "verify", "-CAfile", cert, "-in", exe)
                self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
                self.assertIn("sha256", verified.stdout.lower())
                self.assertFalse(exe.with_name(exe.name + ".signing").exists())

    def test_failed_signing_stops_with_the_signers_message_and_leaves_the_program_unsigned(self):
        cert, _ = throwaway_certificate(self.work)
        other = self.work / "other"
        other.mkdir()
        _, other_key = throwaway_certificate(other)
        cases = {
            "key of another certificate": (cert, other_key),
            "missing key file": (cert, self.work / "no-such-key.pem"),
        }
        for name, (c, k) in cases.items():
            with self.subTest(name):
                exe = self.work / "Sollix.exe"
                shutil.copyfile(SOLLIX, exe)
                result = run("bash", ROOT / "scripts/sign-exe.sh", exe, c, k)
                self.assertEqual(result.returncode, 1)
                self.assertIn("sign-exe: signing", result.stderr)
                self.assertGreater(len(result.stderr.splitlines()), 1, "the signer's own message is missing")
                self.assertEqual(exe.read_bytes(), SOLLIX.read_bytes())
                self.assertFalse((self.work / "Sollix.exe.signing").exists())


if __name__ == "__main__":
    unittest.main(verbosity=2)
