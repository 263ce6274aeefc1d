# Sphinx configuration of the manual: Markdown pages (MyST) and the API
# reference that Breathe reads from Doxygen's XML of the public headers.
# Built by `cmake --build build --target docs`, which passes the XML folder.
import os

project = "Velmo"
author = "The Velmo developers"
extensions = ["myst_parser", "breathe"]
source_suffix = {".md": "markdown"}
master_doc = "index"
exclude_patterns = ["_build"]
myst_heading_anchors = 3
breathe_projects = {"velmo": os.environ.get("VELMO_DOXYGEN_XML", "_doxygen/xml")}
breathe_default_project = "velmo"
html_theme = "alabaster"
# Links to files beside the manual (the README, CONTRIBUTING) are not pages.
suppress_warnings = ["myst.xref_missing"]
