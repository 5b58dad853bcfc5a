import { mount } from 'svelte';
import './style.css';
import App from './App.svelte';

// No context menu anywhere on the page, text fields and links included.
window.addEventListener('contextmenu', (event) => event.preventDefault());

const target = document.getElementById('app');
if (target == null) throw new Error('mount element #app is missing');

export default mount(App, { target });
