#!/usr/bin/env python3
"""The Debian packages of vornbal, as dpkg-deb shows them: which package
holds which file, with which mode; their fields and conffiles; the service's
unit and the udev rules they install.

Usage: check_debs.py FOLDER   (the .debs scripts/package wrote)
       check_debs.py --source TOP   (the unit and the rules of the tree)
Exit 0 all good, 1 a check failed, 77 no packages in FOLDER (skipped).
"""
import glob
import os
import re
import subprocess
import sys
import tempfile

PULADO = 77
falhas = []


def falha(texto):
    falhas.append(texto)
    print("FAIL: " + texto)


def executar(*args, **kw):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kw).stdout


def versao_do_projeto(top):
    with open(os.path.join(top, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"^project\(vornbal VERSION ([0-9.]+)", f.read(), re.M).group(1)


# ---------------------------------------------------------------------------
# The unit and the rules, wherever they come from.

# Every line the service's safety rests on.
UNIDADE_LINHAS = [
    "ExecStart=/usr/bin/vornbal serve --config /etc/vornbal/serve.conf",
    "User=_vornbal",
    "SupplementaryGroups=dialout",
    "NoNewPrivileges=yes",
    "ProtectSystem=strict",
    "ProtectHome=yes",
    "PrivateTmp=yes",
    "DevicePolicy=closed",
    "CapabilityBoundingSet=",
    "Restart=on-failure",
    "KillSignal=SIGTERM",
    "StateDirectory=vornbal",
    "LogsDirectory=vornbal",
    "WantedBy=multi-user.target",
]
# Exactly these devices and address families, no more.
UNIDADE_DISPOSITIVOS = {"char-ttyS rw", "char-ttyUSB rw", "char-ttyACM rw", "char-rfcomm rw", "char-hidraw rw"}
UNIDADE_FAMILIAS = {"AF_INET", "AF_INET6", "AF_BLUETOOTH", "AF_NETLINK", "AF_UNIX"}


def conferir_unidade(texto, onde):
    linhas = [l.strip() for l in texto.splitlines() if l.strip() and not l.lstrip().startswith("#")]
    for esperada in UNIDADE_LINHAS:
        if esperada not in linhas:
            falha(f"{onde}: no line '{esperada}'")
    valores = lambda chave: [l.split("=", 1)[1] for l in linhas if l.split("=", 1)[0] == chave]
    dispositivos = set(valores("DeviceAllow"))
    if dispositivos != UNIDADE_DISPOSITIVOS:
        falha(f"{onde}: DeviceAllow is {sorted(dispositivos)}, expected {sorted(UNIDADE_DISPOSITIVOS)}")
    familias = set(" ".join(valores("RestrictAddressFamilies")).split())
    if familias != UNIDADE_FAMILIAS:
        falha(f"{onde}: RestrictAddressFamilies is {sorted(familias)}, expected {sorted(UNIDADE_FAMILIAS)}")
    for chave in ("User", "DevicePolicy", "ExecStart", "Restart"):
        if len(valores(chave)) != 1:
            falha(f"{onde}: {chave}= given {len(valores(chave))} times")


REGRA_HIDRAW = ('SUBSYSTEM=="hidraw", PROGRAM="/usr/bin/vornbal hid-scale %k", '
                'GROUP="dialout", MODE="0660"')


def conferir_regras(texto, onde):
    regras = [l.strip() for l in texto.splitlines() if l.strip() and not l.lstrip().startswith("#")]
    hidraw = [r for r in regras if "hidraw" in r]
    # Never every hidraw node: keyboards are hidraw devices too.
    if hidraw != [REGRA_HIDRAW]:
        falha(f"{onde}: the hidraw rules are {hidraw}, expected only {REGRA_HIDRAW}")
    tty = [r for r in regras if 'SUBSYSTEM=="tty"' in r]
    if len(tty) != 1:
        falha(f"{onde}: expected one tty rule, found {tty}")
        return
    kernel = re.search(r'KERNEL=="([^"]*)"', tty[0])
    nomes = set(kernel.group(1).split("|")) if kernel else set()
    for padrao in ("ttyS[0-9]*", "ttyUSB[0-9]*", "ttyACM[0-9]*", "rfcomm[0-9]*"):
        if padrao not in nomes:
            falha(f"{onde}: the tty rule does not match {padrao}: {tty[0]}")
    if not tty[0].endswith('GROUP="dialout", MODE="0660"'):
        falha(f"{onde}: the tty rule does not give group dialout read and write: {tty[0]}")


def conferir_sysusers(texto, onde):
    linhas = [l.split() for l in texto.splitlines() if l.strip() and not l.startswith("#")]
    if not any(l[:2] == ["u", "_vornbal"] for l in linhas):
        falha(f"{onde}: does not create the user _vornbal")
    if ["m", "_vornbal", "dialout"] not in linhas:
        falha(f"{onde}: does not put _vornbal in group dialout")


# ---------------------------------------------------------------------------
# The packages.

# (package, path, mode or "->target" for a symbolic link). Every path must
# be in its package and in no other.
def tabela_de_arquivos(ma):
    return [
        ("libvornbal0.1", f"./usr/lib/{ma}/libvornbal.so.0.1.0", "-rw-r--r--"),
        ("libvornbal0.1", f"./usr/lib/{ma}/libvornbal.so.0.1", "->libvornbal.so.0.1.0"),
        ("libvornbal-dev", f"./usr/lib/{ma}/libvornbal.so", "->libvornbal.so.0.1"),
        ("libvornbal-dev", "./usr/include/vornbal/scale/VornBAL.h", "-rw-r--r--"),
        ("libvornbal-dev", "./usr/include/vornbal/util/VornUtil.h", "-rw-r--r--"),
        ("libvornbal-dev", f"./usr/lib/{ma}/pkgconfig/vornbal.pc", "-rw-r--r--"),
        ("libvornbal-dev", f"./usr/lib/{ma}/cmake/vornbal/vornbalConfig.cmake", "-rw-r--r--"),
        ("libvornbal-dev", f"./usr/lib/{ma}/cmake/vornbal/vornbalTargets.cmake", "-rw-r--r--"),
        ("vornbal", "./usr/bin/vornbal", "-rwxr-xr-x"),
        ("vornbal", "./usr/bin/vornbal-sim", "-rwxr-xr-x"),
        ("vornbal", "./usr/share/man/man1/vornbal.1.gz", "-rw-r--r--"),
        ("vornbal", "./usr/share/man/man1/vornbal-sim.1.gz", "-rw-r--r--"),
        ("vornbal", "./usr/share/bash-completion/completions/vornbal", "-rw-r--r--"),
        ("vornbal", "./usr/share/bash-completion/completions/vornbal-sim", "->vornbal"),
        ("vornbal", "./lib/udev/rules.d/60-vornbal.rules", "-rw-r--r--"),
        ("vornbal-serve", "./usr/bin/vornbal-serve", "-rwxr-xr-x"),
        ("vornbal-serve", "./usr/share/man/man1/vornbal-serve.1.gz", "-rw-r--r--"),
        ("vornbal-serve", "./lib/systemd/system/vornbal-serve.service", "-rw-r--r--"),
        ("vornbal-serve", "./etc/vornbal/serve.conf", "-rw-r--r--"),
        ("vornbal-serve", "./usr/lib/sysusers.d/vornbal-serve.conf", "-rw-r--r--"),
        ("vornbal-serve", "./usr/lib/modules-load.d/vornbal-serve.conf", "-rw-r--r--"),
        ("gravik", "./usr/bin/gravik", "-rwxr-xr-x"),
        ("gravik", "./usr/share/applications/gravik.desktop", "-rw-r--r--"),
        ("gravik", "./usr/share/man/man1/gravik.1.gz", "-rw-r--r--"),
    ]


# What no package may hold: tests, benchmarks, static archives, the
# library's folders straight under include/.
PROIBIDOS = [r"vornbal_tests", r"gravik_tests", r"/bench", r"\.a$", r"^\./usr/include/(scale|util|device)/",
             r"fuzz"]


# (package, field, pattern the field must match; {v} is the version).
def tabela_de_campos():
    v = r"{v}"
    return [
        ("libvornbal0.1", "Depends", r"\blibc6 \(>= "),
        ("libvornbal0.1", "Depends", r"\blibstdc\+\+6 \(>= "),
        ("libvornbal0.1", "Recommends", r"\blibcups2\b.*"),
        ("libvornbal0.1", "Recommends", r"\blibbluetooth3\b"),
        ("libvornbal0.1", "Recommends", r"\blibnettle8\b"),
        ("libvornbal0.1", "Recommends", r"\blibhogweed6\b"),
        ("libvornbal0.1", "Section", r"^libs$"),
        ("libvornbal-dev", "Depends", r"\blibvornbal0\.1 \(= " + v + r"\)"),
        ("vornbal", "Depends", r"\blibvornbal0\.1 \(>= " + v + r"\)"),
        ("vornbal-serve", "Depends", r"\bvornbal \(= " + v + r"\)"),
        ("vornbal-serve", "Depends", r"\blibmicrohttpd12\b"),
        ("vornbal-serve", "Depends", r"\blibvornbal0\.1 \(>= " + v + r"\)"),
        ("vornbal-serve", "Depends", r"\bsystemd \| systemd-standalone-sysusers"),
        ("gravik", "Depends", r"\blibqt6widgets6\b"),
        ("gravik", "Depends", r"\blibvornbal0\.1 \(>= " + v + r"\)"),
    ]


CONFFILES = {"vornbal-serve": ["/etc/vornbal/serve.conf"]}


def ler_conteudo(deb):
    """path -> mode, or '->target' for a link."""
    itens = {}
    for linha in executar("dpkg-deb", "--contents", deb).splitlines():
        campos = linha.split(None, 5)
        modo, caminho = campos[0], campos[5]
        if modo.startswith("l"):
            caminho, alvo = caminho.split(" -> ", 1)
            itens[caminho] = "->" + alvo
        else:
            itens[caminho.rstrip("/")] = modo
    return itens


def arquivo_do_pacote(deb, caminho):
    return executar("sh", "-c", 'dpkg-deb --fsys-tarfile "$1" | tar -xOf - "$2"', "sh", deb, caminho)


def nome_pela_soname(soname):
    # Debian policy 8.1: libfoo.so.1.2 -> libfoo1.2; libfoo2.so.1 -> libfoo2-1.
    nome, versao = re.match(r"^(.*)\.so\.(.*)$", soname).groups()
    return nome + ("-" if nome[-1].isdigit() else "") + versao


def conferir_pacotes(pasta, top):
    debs = {}
    for deb in glob.glob(os.path.join(pasta, "*.deb")):
        debs[executar("dpkg-deb", "-f", deb, "Package").strip()] = deb
    if not debs:
        print(f"no packages in {pasta}: run scripts/package")
        return PULADO
    versao = versao_do_projeto(top)
    ma = executar("dpkg-architecture", "-qDEB_HOST_MULTIARCH").strip()
    esperados = {"libvornbal0.1", "libvornbal-dev", "vornbal", "vornbal-serve", "gravik"}
    # The detached debugging symbols dh_strip makes of each package with code.
    simbolos = {p + "-dbgsym" for p in esperados - {"libvornbal-dev"}}
    for nome in esperados - set(debs):
        falha(f"no package {nome}")
    for nome in set(debs) - esperados - simbolos:
        falha(f"an unexpected package {nome}")
    for nome in simbolos & set(debs):
        if not any(c.startswith("./usr/lib/debug/.build-id/") for c in ler_conteudo(debs[nome])):
            falha(f"{nome} holds no debugging symbols")
        del debs[nome]
    conteudo = {nome: ler_conteudo(deb) for nome, deb in debs.items()}

    for pacote, caminho, modo in tabela_de_arquivos(ma):
        donos = [p for p, itens in conteudo.items() if caminho in itens]
        if donos != [pacote]:
            falha(f"{caminho}: in {donos or 'no package'}, expected {pacote}")
        elif conteudo[pacote][caminho] != modo:
            falha(f"{caminho}: {conteudo[pacote][caminho]}, expected {modo}")
    for pacote, itens in conteudo.items():
        for caminho in itens:
            for proibido in PROIBIDOS:
                if re.search(proibido, caminho):
                    falha(f"{pacote} holds {caminho}")
            if caminho.startswith("./usr/bin/") and itens[caminho] != "-rwxr-xr-x":
                falha(f"{pacote}: {caminho} is {itens[caminho]}")

    for nome, deb in debs.items():
        if executar("dpkg-deb", "-f", deb, "Version").strip() != versao:
            falha(f"{nome}: version is not the project's {versao}")
    for pacote, campo, padrao in tabela_de_campos():
        if pacote not in debs:
            continue
        valor = executar("dpkg-deb", "-f", debs[pacote], campo).strip()
        if not re.search(padrao.replace("{v}", re.escape(versao)), valor):
            falha(f"{pacote} {campo}: '{valor}' does not match {padrao}")

    with tempfile.TemporaryDirectory() as controle:
        for nome, deb in debs.items():
            pasta_controle = os.path.join(controle, nome)
            executar("dpkg-deb", "--control", deb, pasta_controle)
            caminho = os.path.join(pasta_controle, "conffiles")
            achados = open(caminho, encoding="utf-8").read().split() if os.path.exists(caminho) else []
            if achados != CONFFILES.get(nome, []):
                falha(f"{nome}: conffiles {achados}, expected {CONFFILES.get(nome, [])}")
        postinst = os.path.join(controle, "vornbal-serve", "postinst")
        texto = open(postinst, encoding="utf-8").read() if os.path.exists(postinst) else ""
        for trecho in ("systemd-sysusers", "vornbal-serve.conf", "deb-systemd-helper", "vornbal-serve.service"):
            if trecho not in texto:
                falha(f"vornbal-serve's postinst does not call {trecho}")

    if "libvornbal0.1" in debs:
        with tempfile.TemporaryDirectory() as raiz:
            executar("dpkg-deb", "-x", debs["libvornbal0.1"], raiz)
            for biblioteca in glob.glob(os.path.join(raiz, "usr/lib", ma, "libvornbal.so.*.*.*")):
                soname = re.search(r"SONAME\s+(\S+)", executar("objdump", "-p", biblioteca)).group(1)
                if nome_pela_soname(soname) != "libvornbal0.1":
                    falha(f"SONAME {soname} wants the package {nome_pela_soname(soname)}")
    if "vornbal-serve" in debs:
        deb = debs["vornbal-serve"]
        conferir_unidade(arquivo_do_pacote(deb, "./lib/systemd/system/vornbal-serve.service"), "the packaged unit")
        conferir_sysusers(arquivo_do_pacote(deb, "./usr/lib/sysusers.d/vornbal-serve.conf"), "the sysusers file")
    if "vornbal" in debs:
        conferir_regras(arquivo_do_pacote(debs["vornbal"], "./lib/udev/rules.d/60-vornbal.rules"),
                        "the packaged udev rules")
    return 0


def conferir_fontes(top):
    ler = lambda nome: open(os.path.join(top, "debian", nome), encoding="utf-8").read()
    conferir_unidade(ler("vornbal-serve.service"), "debian/vornbal-serve.service")
    conferir_regras(ler("vornbal.udev"), "debian/vornbal.udev")
    conferir_sysusers(ler("vornbal-serve.sysusers"), "debian/vornbal-serve.sysusers")
    return 0


def main():
    top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    if sys.argv[1:2] == ["--source"]:
        estado = conferir_fontes(sys.argv[2] if len(sys.argv) > 2 else top)
    else:
        estado = conferir_pacotes(sys.argv[1], top)
    if estado == PULADO:
        return PULADO
    if falhas:
        print(f"{len(falhas)} check(s) failed")
        return 1
    print("the packages are as expected" if sys.argv[1:2] != ["--source"] else "the unit and the rules are as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
