# Everything the project needs is installed from here: Debian packages, a virtual
# environment with the Python packages, and an incremental CMake build of the module.
VENV ?= .venv
BUILD ?= build
PY := $(VENV)/bin/python
APT_PACKAGES := g++ python3-dev python3-venv \
                libegl1 libegl-mesa0 libgl1-mesa-dri libglx-mesa0 libosmesa6 libgl1 libxrender1 \
                libxcursor1 libxft2 libxinerama1 chromium fonts-dejavu-core
export PYTHONPATH := $(abspath $(BUILD))$(if $(PYTHONPATH),:$(PYTHONPATH))
export MPLBACKEND := Agg
# No display here: render through EGL at once instead of VTK trying X first and warning.
export VTK_DEFAULT_OPENGL_WINDOW ?= vtkEGLRenderWindow

.PHONY: all deps build test demo view bench clean
all: build

.stamps/apt:
	@mkdir -p .stamps
	@dpkg -s $(APT_PACKAGES) >/dev/null 2>&1 || { apt-get update -q && \
	  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $(APT_PACKAGES); }
	@touch $@

$(PY):
	python3 -m venv $(VENV)

.stamps/venv: requirements.txt | $(PY)
	@mkdir -p .stamps
	$(PY) -m pip install -q --upgrade pip
	$(PY) -m pip install -q -r requirements.txt
	@touch $@

deps: .stamps/apt .stamps/venv

$(BUILD)/build.ninja: | .stamps/venv
	$(PY) -m cmake -S . -B $(BUILD) -G Ninja -DPython_EXECUTABLE=$(abspath $(PY)) \
	  -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV))/bin/ninja

build: deps $(BUILD)/build.ninja
	$(PY) -m cmake --build $(BUILD)

test: build
	$(VENV)/bin/ctest --test-dir $(BUILD) --output-on-failure
	$(PY) -m pytest -q -n auto tests

demo: build
	$(PY) examples/demo.py demo_case

# The demo, then the image page and both viewers served until interrupted (Ctrl-C).
view: build
	$(PY) examples/demo.py demo_case --view

bench: build
	$(PY) bench/run.py

clean:
	rm -rf $(BUILD) .stamps
