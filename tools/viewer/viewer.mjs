// The 3D view of a scene-import page: reads the .glb the host put in the page
// (base64 in <script id="model">), shows it with orbit controls, plays its
// first animation, and offers the clip list and a wireframe toggle. Bundled
// with three.js into one classic script, since pages opened from a file may
// not import modules.
//
// window.sceneView tells tests and people what happened: ready, error, the
// clips, the bounding box of the loaded scene, and poseAt(t), every node's
// world matrix with the current clip at time t.
import * as THREE from 'three';
import { GLTFLoader } from 'three/examples/jsm/loaders/GLTFLoader.js';
import { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js';

const view = (window.sceneView = { ready: false, error: null, clips: [] });

function decode(text) {
    const binary = atob(text.replace(/\s+/g, ''));
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; ++i)
        bytes[i] = binary.charCodeAt(i);
    return bytes.buffer;
}

function element(tag, attributes, parent) {
    const e = document.createElement(tag);
    Object.assign(e, attributes);
    parent.appendChild(e);
    return e;
}

function fail(status, error) {
    view.error = String(error && error.message ? error.message : error);
    status.textContent = 'Cannot show the model: ' + view.error;
}

function start() {
    const bar = element('div', { id: 'bar' }, document.body);
    const clips = element('select', { id: 'clips', title: 'Animation clip' }, bar);
    const play = element('button', { id: 'play', textContent: 'Pause' }, bar);
    const wireLabel = element('label', {}, bar);
    const wire = element('input', { type: 'checkbox', id: 'wireframe' }, wireLabel);
    wireLabel.append(' Wireframe');
    const status = element('span', { id: 'status', textContent: 'Loading…' }, bar);
    const holder = element('div', { id: 'view' }, document.body);

    let renderer;
    try {
        renderer = new THREE.WebGLRenderer({ antialias: true, preserveDrawingBuffer: true });
    } catch (error) {
        fail(status, error);
        return;
    }
    renderer.setPixelRatio(window.devicePixelRatio || 1);
    holder.appendChild(renderer.domElement);
    const scene = new THREE.Scene();
    scene.background = new THREE.Color(0x20232a);
    scene.add(new THREE.HemisphereLight(0xffffff, 0x444455, 2.0));
    const sun = new THREE.DirectionalLight(0xffffff, 2.0);
    sun.position.set(1, 2, 1.5);
    scene.add(sun);
    const camera = new THREE.PerspectiveCamera(45, 1, 0.01, 1000);
    const controls = new OrbitControls(camera, renderer.domElement);
    const timer = new THREE.Timer();
    let mixer = null, action = null, playing = true, model = null;

    function resize() {
        const width = holder.clientWidth || window.innerWidth;
        const height = holder.clientHeight || window.innerHeight - bar.offsetHeight;
        renderer.setSize(width, height);
        camera.aspect = width / Math.max(height, 1);
        camera.updateProjectionMatrix();
    }
    window.addEventListener('resize', resize);
    resize();

    function frame(box) {
        const size = box.getSize(new THREE.Vector3());
        const center = box.getCenter(new THREE.Vector3());
        const radius = Math.max(size.length() / 2, 1e-3);
        const distance = radius / Math.sin((camera.fov * Math.PI) / 360);
        camera.position.copy(center).add(new THREE.Vector3(0.6, 0.45, 0.8).normalize().multiplyScalar(distance));
        camera.near = distance / 1000;
        camera.far = distance * 100;
        camera.updateProjectionMatrix();
        controls.target.copy(center);
        controls.update();
    }

    function choose(index) {
        if (!mixer)
            return;
        mixer.stopAllAction();
        action = view.clips.length ? mixer.clipAction(view.clipObjects[index]) : null;
        if (action)
            action.play();
    }

    function loaded(gltf) {
        model = gltf.scene;
        scene.add(model);
        model.updateMatrixWorld(true);
        const box = new THREE.Box3().setFromObject(model, true);
        view.box = box.isEmpty() ? null : { min: box.min.toArray(), max: box.max.toArray() };
        frame(box.isEmpty() ? new THREE.Box3(new THREE.Vector3(-1, -1, -1), new THREE.Vector3(1, 1, 1)) : box);
        view.clipObjects = gltf.animations;
        view.clips = gltf.animations.map((clip) => ({ name: clip.name, duration: clip.duration }));
        if (gltf.animations.length) {
            mixer = new THREE.AnimationMixer(model);
            gltf.animations.forEach((clip, i) => element('option', { value: String(i), textContent: clip.name || 'clip ' + (i + 1) }, clips));
            choose(0);
        } else {
            clips.disabled = play.disabled = true;
            element('option', { textContent: 'No animation' }, clips);
        }
        let meshes = 0;
        model.traverse((o) => { if (o.isMesh || o.isLine || o.isPoints) ++meshes; });
        status.textContent = meshes + ' meshes, ' + view.clips.length + ' clips';
        view.ready = true;
    }

    // Every node's world matrix with the current clip at time t (tests).
    view.poseAt = (t) => {
        if (!mixer || !action)
            return [];
        action.paused = false;
        mixer.setTime(t);
        model.updateMatrixWorld(true);
        const pose = [];
        model.traverse((o) => pose.push(...o.matrixWorld.elements));
        // Back to the start, as the page first showed it.
        mixer.setTime(0);
        action.paused = !playing;
        return pose;
    };

    clips.addEventListener('change', () => choose(Number(clips.value)));
    play.addEventListener('click', () => {
        playing = !playing;
        play.textContent = playing ? 'Pause' : 'Play';
        if (action)
            action.paused = !playing;
    });
    wire.addEventListener('change', () => {
        model && model.traverse((o) => {
            for (const m of [].concat(o.material || []))
                if ('wireframe' in m)
                    m.wireframe = wire.checked;
        });
    });

    renderer.setAnimationLoop((timestamp) => {
        timer.update(timestamp);
        const delta = timer.getDelta();
        if (mixer && playing)
            mixer.update(delta);
        controls.update();
        renderer.render(scene, camera);
    });

    const data = document.getElementById('model');
    if (!data) {
        fail(status, 'the page holds no model');
        return;
    }
    try {
        new GLTFLoader().parse(decode(data.textContent), '', loaded, (error) => fail(status, error));
    } catch (error) {
        fail(status, error);
    }
}

if (document.readyState === 'loading')
    document.addEventListener('DOMContentLoaded', start);
else
    start();
