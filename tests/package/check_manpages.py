#!/usr/bin/env python3
"""The manual pages: each command and each option a program's help lists is
in its page's source, and each built page renders without a warning.

Usage: check_manpages.py SOURCE_DIR BIN_DIR MAN_BUILD_DIR"""
import os
import re
import subprocess
import sys

from ajuda import ajuda_do_comando, comandos, opcoes_da_ajuda, saida

fonte, binarios, construidas = sys.argv[1:4]
vornbal = os.path.join(binarios, "vornbal")
falhas = []


def pagina(nome):
    with open(os.path.join(fonte, "man", nome + ".1.scd"), encoding="utf-8") as f:
        return f.read()


def presente(palavra, texto):
    return re.search(r"(?<![\w-])" + re.escape(palavra) + r"(?![\w-])", texto) is not None


def conferir(nome, palavras, oque):
    texto = pagina(nome)
    faltam = sorted(p for p in palavras if not presente(p, texto))
    if faltam:
        falhas.append(nome)
        print(f"FAIL: {nome}(1) does not name the {oque} {faltam}")


todos, _ = comandos(fonte, vornbal)
# Commands are bold at the start of a line of the COMMANDS section.
secao = pagina("vornbal").split("# COMMANDS", 1)[1].split("\n# ", 1)[0]
faltam = sorted(c for c in todos if not re.search(r"^\*" + re.escape(c) + r"[ *]", secao, re.M))
if faltam:
    falhas.append("vornbal")
    print(f"FAIL: vornbal(1) does not describe the commands {faltam}")
opcoes = set()
for comando in todos - {"help", "serve"}:
    opcoes |= opcoes_da_ajuda(ajuda_do_comando(vornbal, comando))
conferir("vornbal", opcoes, "options")
conferir("vornbal-serve", opcoes_da_ajuda(ajuda_do_comando(vornbal, "serve")), "options")
conferir("vornbal-sim", opcoes_da_ajuda(saida(os.path.join(binarios, "vornbal-sim"), "--help")), "options")
gravik = os.path.join(binarios, "gravik")
if os.path.exists(gravik):
    ajuda = saida(gravik, "--help", env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    conferir("gravik", opcoes_da_ajuda(ajuda) - {"--help-all"}, "options")

for arquivo in sorted(os.listdir(construidas)):
    if not arquivo.endswith(".1"):
        continue
    r = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", os.path.join(construidas, arquivo)],
                       capture_output=True, text=True, env=dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8"),
                       timeout=60)
    if r.returncode != 0 or r.stderr.strip() or ".TH" in r.stdout:
        falhas.append(arquivo)
        print(f"FAIL: {arquivo} does not render cleanly:\n{r.stderr}")

if falhas:
    sys.exit(f"{len(falhas)} manual page check(s) failed")
print("the manual pages describe every command and option")
