"""The Windows package as an administrator receives it: each program carries the project's
version, product name and copyright in its version resource, and an application manifest
that makes it long-path aware on Windows 10 and later; a body and an attachment whose
paths are over 300 characters long are sent under wine; the zip holds one folder, the one
its README.txt names, with each file that README.txt lists (the root trust anchor the build
was given among them), and the SHA-256 file beside it matches it."""

import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import wine_rig  # noqa: E402
from wine_rig import rig  # noqa: E402

REPO_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RT_VERSION, RT_MANIFEST = 16, 24
WINDOWS_10 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"  # supportedOS: Windows 10 and 11
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPAT = "{urn:schemas-microsoft-com:compatibility.v1}"
SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"


def setUpModule():
    wine_rig.require_wine(wine_rig.token_exe())


def project_version():
    """The version in the top-level CMakeLists.txt's project() call."""
    with open(os.path.join(REPO_ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(envoi VERSION ([0-9.]+)", f.read()).group(1)


def copyright_line():
    with open(os.path.join(REPO_ROOT, "LICENSE"), encoding="utf-8") as f:
        return next(line.strip() for line in f if line.startswith("Copyright "))


def pe_resources(path):
    """{(type id, name id): bytes} of the PE file PATH's resources (the first language of
    each), read from the resource directory of its headers."""
    with open(path, "rb") as f:
        data = f.read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError(f"{path}: no PE file")
    section_count, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    pe32_plus = struct.unpack_from("<H", data, optional)[0] == 0x20B
    resource_rva = struct.unpack_from("<I", data, optional + (112 if pe32_plus else 96) + 16)[0]
    sections = [struct.unpack_from("<IIII", data, optional + optional_size + 40 * i + 8)
                for i in range(section_count)]

    def offset(rva):
        for size, address, raw_size, raw in sections:
            if address <= rva < address + max(size, raw_size):
                return rva - address + raw
        raise ValueError(f"{path}: address {rva:#x} in no section")

    base = offset(resource_rva)

    def entries(directory):
        named, numbered = struct.unpack_from("<HH", data, base + directory + 12)
        return [struct.unpack_from("<II", data, base + directory + 16 + 8 * i)
                for i in range(named + numbered)]

    found = {}
    for kind, names in entries(0):
        for name, languages in entries(names & 0x7FFFFFFF):
            leaf = entries(languages & 0x7FFFFFFF)[0][1]
            rva, size = struct.unpack_from("<II", data, base + leaf)
            found[(kind, name)] = data[offset(rva):offset(rva) + size]
    return found


def _aligned(position):
    return (position + 3) & ~3


def version_node(block, position=0):
    """One node of a VS_VERSIONINFO tree at POSITION: (key, value bytes, children, length)."""
    length, value_length, is_text = struct.unpack_from("<HHH", block, position)
    end = position + 6
    while block[end:end + 2] != b"\0\0":
        end += 2
    key = block[position + 6:end].decode("utf-16-le")
    value_at = _aligned(end + 2)
    value = block[value_at:value_at + value_length * (2 if is_text else 1)]
    children, child = [], _aligned(value_at + len(value))
    while child < position + length:
        node = version_node(block, child)
        children.append(node)
        child = _aligned(child + node[3])
    return key, value, children, length


def version_info(block):
    """(file version, product version, {name: text}) of a version resource."""
    key, fixed, children, _ = version_node(block)
    if key != "VS_VERSION_INFO" or struct.unpack_from("<I", fixed)[0] != 0xFEEF04BD:
        raise ValueError("no VS_VERSION_INFO with a fixed file information")
    file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<4I", fixed, 8)
    strings = {}
    for name, _, tables, _ in children:
        if name == "StringFileInfo":
            for _, _, values, _ in tables:
                strings.update((k, v.decode("utf-16-le").rstrip("\0")) for k, v, _, _ in values)

    def parts(ms, ls):
        return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    return parts(file_ms, file_ls), parts(product_ms, product_ls), strings


def programs():
    return [wine_rig.envoi_exe(), wine_rig.token_exe()]


class ResourceTest(unittest.TestCase):
    def test_each_program_carries_the_project_version_and_copyright(self):
        version = project_version()
        numbers = tuple(int(n) for n in version.split(".")) + (0,)
        for program in programs():
            name = os.path.basename(program)
            with self.subTest(name):
                resources = pe_resources(program)
                file_version, product_version, strings = version_info(resources[(RT_VERSION, 1)])
                self.assertEqual((file_version, product_version), (numbers, numbers))
                self.assertEqual(
                    {k: strings.get(k) for k in ("ProductName", "ProductVersion", "FileVersion",
                                                 "LegalCopyright", "OriginalFilename")},
                    {"ProductName": "envoi", "ProductVersion": version, "FileVersion": version,
                     "LegalCopyright": copyright_line(), "OriginalFilename": name})

    def test_each_program_is_long_path_aware_without_changing_code_pages(self):
        for program in programs():
            with self.subTest(os.path.basename(program)):
                manifest = ElementTree.fromstring(pe_resources(program)[(RT_MANIFEST, 1)])
                self.assertEqual(manifest.tag, ASM_V1 + "assembly")
                settings = manifest.find(f"{ASM_V3}application/{ASM_V3}windowsSettings")
                self.assertEqual(settings.findtext(SETTINGS_2016 + "longPathAware"), "true")
                supported = manifest.findall(f"{COMPAT}compatibility/{COMPAT}application/"
                                             f"{COMPAT}supportedOS")
                self.assertIn(WINDOWS_10, [os_.get("Id") for os_ in supported])
                # A code page of the manifest's would change what the console shows.
                self.assertEqual([e.tag for e in manifest.iter() if "CodePage" in e.tag], [])
                level = manifest.find(f".//{ASM_V3}requestedExecutionLevel")
                self.assertEqual(level.get("level"), "asInvoker")


class PackageTest(unittest.TestCase):
    """The zip as cpack makes it from this build (scripts/windows.sh makes the shipped one
    the same way), in a folder of the test's own."""

    @classmethod
    def setUpClass(cls):
        build = os.path.dirname(wine_rig.envoi_exe())
        cls.out = tempfile.mkdtemp(prefix="envoi-package-")
        cpack = shutil.which("cpack") or "cpack"
        subprocess.run([cpack, "-G", "ZIP", "--config", os.path.join(build, "CPackConfig.cmake"),
                        "-B", cls.out], check=True, capture_output=True, timeout=600)
        [cls.zip] = [os.path.join(cls.out, n) for n in os.listdir(cls.out) if n.endswith(".zip")]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.out, ignore_errors=True)

    def test_the_zip_unpacks_into_the_folder_its_readme_names(self):
        folder = f"envoi-{project_version()}-win64"
        self.assertEqual(os.path.basename(self.zip), folder + ".zip")
        with zipfile.ZipFile(self.zip) as z:
            names = z.namelist()
            readme = z.read(folder + "/README.txt").decode("utf-8")
        self.assertEqual({n.split("/")[0] for n in names}, {folder})
        self.assertEqual({folder + "/" + n for n in ("envoi.exe", "envoi-token.exe")}
                         - set(names), set())
        named = re.findall(r"envoi-[0-9][0-9.]*-win64", readme)
        self.assertTrue(named, "README.txt names no folder")
        self.assertEqual(set(named), {folder})

    def test_the_zip_holds_what_its_readme_lists_and_the_build_machines_root_anchor(self):
        folder = f"envoi-{project_version()}-win64"
        with zipfile.ZipFile(self.zip) as z:
            files = {n.split("/", 1)[1] for n in z.namelist() if not n.endswith("/")}
            readme = z.read(folder + "/README.txt").decode("utf-8")
            anchor = z.read(folder + "/root.key")
        listing = readme.split("\r\nWhat is in the zip\r\n", 1)[1]
        listing = listing.split("\r\nBeside the zip", 1)[0]
        self.assertEqual(set(re.findall(r"(?m)^  (\S+) {2,}", listing)), files)
        cache = os.path.join(os.path.dirname(wine_rig.envoi_exe()), "CMakeCache.txt")
        with open(cache, encoding="utf-8") as f:
            [source] = re.findall(r"(?m)^ENVOI_ROOT_ANCHOR:FILEPATH=(.*)$", f.read())
        with open(source, "rb") as f:
            self.assertEqual(anchor, f.read())
        # A key of the root zone: a key-signing DNSKEY or a DS record, a line each.
        self.assertRegex(anchor, rb"(?m)^\. (?:[0-9]+ )?IN (?:DNSKEY 257 3|DS [0-9]+) ")

    def test_the_manuals_in_the_zip_are_written_for_windows(self):
        folder = f"envoi-{project_version()}-win64"
        with zipfile.ZipFile(self.zip) as z:
            for page in ("envoi-manual.txt", "envoi-token-manual.txt"):
                with self.subTest(page):
                    text = z.read(f"{folder}/{page}").decode("utf-8-sig")
                    # cmd's line continuation, and no shell's backslash.
                    self.assertRegex(text, r" \^\r\n")
                    self.assertNotRegex(text, r" \\\r\n")
                    self.assertNotIn("not dumpable", text)

    def test_the_sha256_file_beside_the_zip_matches_it(self):
        with open(self.zip + ".sha256", encoding="ascii") as f:
            line = f.read()
        with open(self.zip, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        self.assertEqual(line, f"{digest}  {os.path.basename(self.zip)}\n")
        check = subprocess.run(["sha256sum", "-c", os.path.basename(self.zip) + ".sha256"],
                               cwd=self.out, capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)


class LongPathTest(wine_rig.WineCase):
    def test_a_body_and_an_attachment_beyond_260_characters(self):
        server = self.net.start_server("plain", 25)
        folder = os.path.join(*[f"folder-{i:02}-" + "x" * 40 for i in range(6)])
        body = self.write_file(os.path.join(folder, "body.txt"), "Long paths work.\n")
        attachment = self.write_file(os.path.join(folder, "report.csv"), b"a,b\r\n1,2\r\n")
        body, attachment = wine_rig.windows_path(body), wine_rig.windows_path(attachment)
        self.assertGreater(min(len(body), len(attachment)), 300)

        rc, out, err = self.envoi("--body", body, "--attach", attachment)

        self.assertEqual((rc, out, err), (0, "Succeeded: a@x.test\r\n", ""))
        [message] = server.messages()
        text, attached = rig.message_parts(message.parsed())
        self.assertEqual(text["content"].replace("\r\n", "\n"), "Long paths work.\n")
        self.assertEqual((attached["filename"], attached["content"]),
                         ("report.csv", b"a,b\r\n1,2\r\n"))


if __name__ == "__main__":
    unittest.main()
