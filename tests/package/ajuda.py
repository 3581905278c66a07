"""What the programs say about themselves: their commands (from the command
table of cli/main.cpp and from 'vornbal --help') and each one's options (the
lines of its help that begin with one)."""
import os
import re
import subprocess

OPCAO = re.compile(r"^  (?:(-[A-Za-z]), )?(--[A-Za-z0-9][A-Za-z0-9-]*)")


def saida(*args, **kw):
    return subprocess.run(args, check=True, capture_output=True, text=True, timeout=60, **kw).stdout


def opcoes_da_ajuda(texto):
    achadas = set()
    for linha in texto.splitlines():
        m = OPCAO.match(linha)
        if m:
            achadas.update(o for o in m.groups() if o)
    return achadas


def comandos(fonte, vornbal):
    """Every command: the table's rows, those the help lists, serve and help."""
    with open(os.path.join(fonte, "cli", "main.cpp"), encoding="utf-8") as f:
        tabela = set(re.findall(r'^\s*\{"([a-z-]+)", Executar', f.read(), re.M))
    ajuda = saida(vornbal, "--help")
    listados = set(re.findall(r"^  ([a-z][a-z-]*)  ", ajuda.split("Commands:", 1)[1].split("\n\n", 1)[0], re.M))
    return tabela | listados | {"serve", "help"}, tabela


def ajuda_do_comando(vornbal, comando):
    if comando == "serve":
        return saida(vornbal, "serve", "--help")
    return saida(vornbal, "help", comando)


def modelos(vornbal):
    return [linha.split("\t")[1] for linha in saida(vornbal, "models").splitlines()]
